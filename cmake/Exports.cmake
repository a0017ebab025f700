# The library's exports are listed once, in src/agent/exports.txt. From it:
# export_names.h (a macro per name, for the sources and the test drivers, in
# the interface target emberhook_export_names), the version script
# EMBERHOOK_VERSION_SCRIPT and the module definition EMBERHOOK_EXPORTS_DEF.
# EMBERHOOK_EXPORTS_FILE is the list itself, which the checks read, and
# EMBERHOOK_EXPORT_NAMES its names, sorted.

set(EMBERHOOK_EXPORTS_FILE "${PROJECT_SOURCE_DIR}/src/agent/exports.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${EMBERHOOK_EXPORTS_FILE}")
file(STRINGS "${EMBERHOOK_EXPORTS_FILE}" _export_lines)
set(_export_defines "")
set(_export_names "")
foreach(_line IN LISTS _export_lines)
    if(_line MATCHES "^#" OR _line STREQUAL "")
        continue()
    endif()
    if(NOT _line MATCHES "^([A-Z0-9_]+)\t([A-Za-z_][A-Za-z0-9_]*)$")
        message(FATAL_ERROR "${EMBERHOOK_EXPORTS_FILE}: not KEY, a tab and a C name: ${_line}")
    endif()
    string(APPEND _export_defines "#define EMBERHOOK_EXPORT_${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n"
        "#define EMBERHOOK_EXPORT_${CMAKE_MATCH_1}_NAME \"${CMAKE_MATCH_2}\"\n")
    list(APPEND _export_names "${CMAKE_MATCH_2}")
endforeach()
# Sorted, as the linkers order the export tables anyway.
list(SORT _export_names)
set(EMBERHOOK_EXPORT_NAMES ${_export_names})

set(_export_dir "${PROJECT_BINARY_DIR}/generated/exports")
file(CONFIGURE OUTPUT "${_export_dir}/export_names.h"
    CONTENT "/* Made from src/agent/exports.txt by cmake/Exports.cmake. */
#ifndef EMBERHOOK_EXPORT_NAMES_H
#define EMBERHOOK_EXPORT_NAMES_H
@_export_defines@#endif
"
    @ONLY)
add_library(emberhook_export_names INTERFACE)
target_include_directories(emberhook_export_names INTERFACE "${_export_dir}")
set(EMBERHOOK_EXPORTS_INCLUDE_DIR "${_export_dir}")

list(JOIN _export_names ";\n    " _map_names)
set(EMBERHOOK_VERSION_SCRIPT "${_export_dir}/exports.map")
file(CONFIGURE OUTPUT "${EMBERHOOK_VERSION_SCRIPT}"
    CONTENT "{\n  global:\n    @_map_names@;\n  local:\n    *;\n};\n" @ONLY)

list(JOIN _export_names "\n    " _def_names)
set(EMBERHOOK_EXPORTS_DEF "${_export_dir}/Emberhook.def")
file(CONFIGURE OUTPUT "${EMBERHOOK_EXPORTS_DEF}"
    CONTENT "EXPORTS\n    @_def_names@\n" @ONLY)
