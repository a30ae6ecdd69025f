# What a Linux deliverable needs of its toolchain record (cmake/linux.cmake), whatever its
# architecture: the one source tree, options, links and checks, compiled with the
# toolchain's g++ and linked by its gcc driver (no C++ runtime). CMake builds with one
# compiler per language, so these are custom commands, the same for this machine's own
# compilers as for a cross toolchain.
#
# The interpreter headers are the plan record's (cmake/plan.cmake), by its headers source:
#   host     this machine's interpreter's headers, used where they are;
#   derived  the x86-64 interpreter's python3.X folder of that version, staged here without
#            its pyconfig.h, and a pyconfig.h written from x86-64's by tools/derive_pyconfig.py;
#   root     the real headers of Debian's interpreter of that architecture, from its
#            interpreter root (cmake/interpreter_root.cmake), used where they are.
# Only the python3.X folder is on the include path: a root's usr/include there would
# shadow the cross compiler's own C library headers.

set(QORVIX_DERIVE_PYCONFIG "${PROJECT_SOURCE_DIR}/tools/derive_pyconfig.py")
set(QORVIX_DERIVE_PYCONFIG_INPUTS
    "${QORVIX_DERIVE_PYCONFIG}"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/headers/derived_pyconfig.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/pyconfig_overrides.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/machines.py"
    "${QORVIX_PYCONFIG_OVERRIDES_TABLE}"
    "${QORVIX_MACHINES_TABLE}")

# Stages the derived headers of target ID in STAGED (the record's include folder) from the
# interpreter FROM's, and sets OUT_DEPENDS to the generated pyconfig.h.
function(qorvix_stage_derived_headers id from staged out_depends)
  qorvix_plan_get(architecture targets "${id}" architecture)
  qorvix_plan_interpreter("${from}" host_)
  # Python.h includes "pyconfig.h" from its own folder first: the x86-64 one stays out.
  file(COPY "${host_INCLUDE}/" DESTINATION "${staged}" PATTERN "pyconfig.h" EXCLUDE)
  set(pyconfig "${staged}/pyconfig.h")
  add_custom_command(
    OUTPUT "${pyconfig}"
    COMMAND "${QORVIX_TOOL_PYTHON}" "${QORVIX_DERIVE_PYCONFIG}" --architecture "${architecture}" --output "${pyconfig}"
            ${host_INCLUDE_DIRS}
    DEPENDS ${QORVIX_DERIVE_PYCONFIG_INPUTS}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    COMMENT "Deriving the ${architecture} pyconfig.h of CPython ${host_VERSION}"
    VERBATIM)
  set(${out_depends} "${pyconfig}" PARENT_SCOPE)
endfunction()

# Compiles the module's sources for target ID with the plan's toolchain record TOOLCHAIN
# against INCLUDE_DIRS, in WORK, and links LIBRARY. HEADER_DEPENDS are generated headers the
# compile waits for; EXTRA_FLAGS come after the target's own compile options (a debug
# variant's -UNDEBUG).
function(qorvix_add_linux_library id toolchain work library)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "INCLUDE_DIRS;HEADER_DEPENDS;EXTRA_FLAGS")
  qorvix_plan_get(architecture targets "${id}" architecture)
  qorvix_plan_get(cc toolchains "${toolchain}" c_compiler)
  qorvix_plan_get(cxx toolchains "${toolchain}" cxx_compiler)
  set(include_flags ${QORVIX_MODULE_INCLUDE_DIRS} ${arg_INCLUDE_DIRS})
  list(TRANSFORM include_flags PREPEND "-I")
  set(definition_flags ${QORVIX_MODULE_DEFINITIONS})
  list(TRANSFORM definition_flags PREPEND "-D")
  set(flags ${QORVIX_COMMON_CXX_FLAGS} ${QORVIX_LINUX_CXX_FLAGS} ${QORVIX_LINUX_${architecture}_CXX_FLAGS}
            ${definition_flags} ${include_flags} ${arg_EXTRA_FLAGS})
  set(objects "")
  foreach(file IN LISTS QORVIX_MODULE_SOURCES)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${file}")
    string(REGEX REPLACE "\\.cpp$" ".o" rel "${rel}")
    set(object "${work}/obj/${rel}")
    qorvix_cross_compile("${cxx}" "${file}" "${object}" FLAGS ${flags} DEPENDS ${QORVIX_CONTRACT_HEADERS}
                         ${arg_HEADER_DEPENDS})
    list(APPEND objects "${object}")
  endforeach()
  # Linked as CMake links the modules of its own compilers, with the C driver: no C++
  # runtime comes in.
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${cc}" -fPIC ${QORVIX_LINUX_LINK_FLAGS} ${QORVIX_LINUX_HARDENING_FLAGS} -shared -o "${library}" ${objects}
            ${QORVIX_LINUX_LIBRARIES}
    DEPENDS ${objects}
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Linking ${library}"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
