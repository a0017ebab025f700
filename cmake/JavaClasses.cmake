# emberhook_compile_java(CLASSES <folder> OUTPUTS <class file>...
#                        SOURCES <.java>... [CLASSPATH <path>] [DEPENDS <item>...]
#                        COMMENT <text>)
#
# The build rule that compiles SOURCES with EMBERHOOK_JAVAC into a fresh
# CLASSES folder, for Java 8, so the classes run on every JVM a game launcher
# may start. OUTPUTS are class files the rule makes, for other rules and
# targets to depend on.
function(emberhook_compile_java)
    cmake_parse_arguments(PARSE_ARGV 0 _java "" "CLASSES;CLASSPATH;COMMENT"
        "OUTPUTS;SOURCES;DEPENDS")
    set(_classpath "")
    if(_java_CLASSPATH)
        set(_classpath -cp "${_java_CLASSPATH}")
    endif()
    add_custom_command(
        OUTPUT ${_java_OUTPUTS}
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_java_CLASSES}"
        COMMAND "${EMBERHOOK_JAVAC}" --release 8 -Xlint:-options -encoding UTF-8 ${_classpath}
            -d "${_java_CLASSES}" ${_java_SOURCES}
        DEPENDS ${_java_SOURCES} ${_java_DEPENDS}
        COMMENT "${_java_COMMENT}"
        VERBATIM)
endfunction()
