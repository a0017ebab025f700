# emberhook_read_table(<var> FILE <path> VALUE <regex> WHAT <text>): the
# rows of a table in the source tree, a line each: a KEY (capitals, digits
# and _), a tab and a value; lines that start with # and blank ones are
# passed over. Sets <var> to the keys in the file's order and <var>_<KEY> to
# each key's value. A line that is not a key, a tab and a value VALUE matches
# whole stops the configure step with "<path>: not <WHAT>: <line>", as does a
# key met twice, which would lose a row. Read as UTF-8; a change to the file
# runs the configure step again.
include_guard(GLOBAL)

function(emberhook_read_table var)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;VALUE;WHAT" "")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_FILE}")
    file(STRINGS "${arg_FILE}" _lines ENCODING UTF-8)
    set(_keys "")
    foreach(_line IN LISTS _lines)
        if(_line MATCHES "^#" OR _line STREQUAL "")
            continue()
        endif()
        if(NOT _line MATCHES "^([A-Z0-9_]+)\t(${arg_VALUE})$")
            message(FATAL_ERROR "${arg_FILE}: not ${arg_WHAT}: ${_line}")
        endif()
        set(_key "${CMAKE_MATCH_1}")
        if(_key IN_LIST _keys)
            message(FATAL_ERROR "${arg_FILE}: the key ${_key} twice: ${_line}")
        endif()
        list(APPEND _keys "${_key}")
        set(${var}_${_key} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endforeach()
    set(${var} "${_keys}" PARENT_SCOPE)
endfunction()
