# The library's exports are listed once, in src/agent/exports.txt. From it:
# export_names.h (a macro per name, for the sources and the test drivers, in
# the interface target emberhook_export_names), the version script
# EMBERHOOK_VERSION_SCRIPT and the module definition EMBERHOOK_EXPORTS_DEF.
# EMBERHOOK_EXPORTS_FILE is the list itself, which the checks read, and
# EMBERHOOK_EXPORT_NAMES its names, sorted.

include("${CMAKE_CURRENT_LIST_DIR}/Tables.cmake")
set(EMBERHOOK_EXPORTS_FILE "${PROJECT_SOURCE_DIR}/src/agent/exports.txt")
emberhook_read_table(_export_table FILE "${EMBERHOOK_EXPORTS_FILE}"
    VALUE "[A-Za-z_][A-Za-z0-9_]*" WHAT "KEY, a tab and a C name")
set(_export_defines "")
set(_export_names "")
foreach(_key IN LISTS _export_table)
    set(_export "${_export_table_${_key}}")
    string(APPEND _export_defines "#define EMBERHOOK_EXPORT_${_key} ${_export}\n"
        "#define EMBERHOOK_EXPORT_${_key}_NAME \"${_export}\"\n")
    list(APPEND _export_names "${_export}")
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
