# Finds the JNI/JVMTI headers of a JDK 21 or newer and provides the interface
# target emberhook_jni. The agent needs only the headers, never a JVM library.
#
# The callback record handed to SetEventCallbacks must have the JDK 21+ layout,
# so older headers (JDK 17's, for one) are passed over.

set(EMBERHOOK_JDK_HOME "" CACHE PATH "JDK 21+ whose include/ directory the build uses")

function(_emberhook_jdk_headers_ok home result)
    set(ok FALSE)
    if(EXISTS "${home}/include/jvmti.h" AND EXISTS "${home}/include/jni.h")
        file(STRINGS "${home}/include/jvmti.h" v21 REGEX "JVMTI_VERSION_21")
        if(v21)
            set(ok TRUE)
        endif()
    endif()
    set(${result} ${ok} PARENT_SCOPE)
endfunction()

if(NOT EMBERHOOK_JDK_HOME)
    # JDK 21's headers, pinned, fetched once into the cache by
    # cmake/fetch/jdk-headers.sh: every build compiles against the same ones.
    # Without them (no network), any JDK 21+ on this machine will do.
    execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/fetch/jdk-headers.sh"
        OUTPUT_VARIABLE _pinned OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    set(_candidates "")
    if(_rc EQUAL 0)
        list(APPEND _candidates "${_pinned}")
    endif()
    if(DEFINED ENV{JAVA_HOME})
        list(APPEND _candidates "$ENV{JAVA_HOME}")
    endif()
    file(GLOB _jvm_dirs LIST_DIRECTORIES true "/usr/lib/jvm/*")
    list(SORT _jvm_dirs ORDER DESCENDING)
    list(APPEND _candidates ${_jvm_dirs})
    foreach(_home IN LISTS _candidates)
        _emberhook_jdk_headers_ok("${_home}" _ok)
        if(_ok)
            set(EMBERHOOK_JDK_HOME "${_home}" CACHE PATH
                "JDK 21+ whose include/ directory the build uses" FORCE)
            break()
        endif()
    endforeach()
endif()

_emberhook_jdk_headers_ok("${EMBERHOOK_JDK_HOME}" _ok)
if(NOT _ok)
    message(FATAL_ERROR
        "No JDK 21 or newer with JNI/JVMTI headers was found: cmake/fetch/jdk-headers.sh failed "
        "(see above) and neither JAVA_HOME nor /usr/lib/jvm/* has one. "
        "Point -DEMBERHOOK_JDK_HOME=<jdk> at a JDK 21+.")
endif()
message(STATUS "JNI/JVMTI headers: ${EMBERHOOK_JDK_HOME}/include")

add_library(emberhook_jni INTERFACE)
if(WIN32)
    # The JDK's Windows jni_md.h is not here; cmake/windows has our own.
    target_include_directories(emberhook_jni SYSTEM INTERFACE
        "${PROJECT_SOURCE_DIR}/cmake/windows"
        "${EMBERHOOK_JDK_HOME}/include")
else()
    target_include_directories(emberhook_jni SYSTEM INTERFACE
        "${EMBERHOOK_JDK_HOME}/include"
        "${EMBERHOOK_JDK_HOME}/include/linux")
endif()
