# Linux deliverables of the other architectures (aarch64, i686), cross-built from the same
# source tree with the same options, links and checks as the x86-64 ones (cmake/linux.cmake),
# by the toolchains of cmake/cross_toolchains.cmake: compiled with the cross g++, linked by
# the cross gcc driver (no C++ runtime), their debug information moved apart by the cross
# objcopy (cmake/outputs.cmake). CMake builds with one compiler per language, so these are custom commands.
#
# The interpreter headers come from the target row's interpreter_source:
#   derived  the x86-64 target's python3.X folder of that version, staged without its
#            pyconfig.h, and a pyconfig.h written from x86-64's by tools/derive_pyconfig.py;
#   root     the real headers of Debian's interpreter of that architecture, from its
#            interpreter root (cmake/interpreter_root.cmake).
# Only the python3.X folder is on the include path: a root's usr/include there would
# shadow the cross compiler's own C library headers.
# Sets, per target built, QORVIX_<ARCH>_PY<VV>_INCLUDE_DIRS: the folders it compiles against.

set(QORVIX_DERIVE_PYCONFIG "${PROJECT_SOURCE_DIR}/tools/derive_pyconfig.py")
set(QORVIX_DERIVE_PYCONFIG_INPUTS
    "${QORVIX_DERIVE_PYCONFIG}"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/headers/derived_pyconfig.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/pyconfig_overrides.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/machines.py"
    "${QORVIX_PYCONFIG_OVERRIDES_TABLE}"
    "${QORVIX_MACHINES_TABLE}")

# The derived headers of target ID in WORK: sets OUT_DIRS to the include folders and
# OUT_DEPENDS to the generated pyconfig.h, or OUT_WHY to why there are none.
function(_qorvix_derived_headers id work out_dirs out_depends out_why)
  set(architecture "${QORVIX_TARGET_${id}_ARCH}")
  set(version "${QORVIX_TARGET_${id}_VERSION}")
  string(REPLACE "." "" vv "${version}")
  set(include "${QORVIX_PY${vv}_INCLUDE}")
  if(NOT include OR NOT EXISTS "${include}/Python.h")
    set(why "no CPython ${version} headers of x86-64 to derive the ${architecture} ones from")
    if(QORVIX_PY${vv}_WHY_NOT)
      string(APPEND why ": ${QORVIX_PY${vv}_WHY_NOT}")
    elseif(include)
      string(APPEND why
             " (no ${include}/Python.h): install its development files, e.g. apt-get install python${version}-dev")
    endif()
    set(${out_why} "${why}" PARENT_SCOPE)
    return()
  endif()
  qorvix_check_interpreter_suffix(linux-${version} "${QORVIX_PY${vv}_EXE}" "${QORVIX_PY${vv}_EXT_SUFFIX}"
                                  "whose headers ${id} is derived from")
  get_filename_component(folder "${include}" NAME)
  set(staged "${work}/include/${folder}")
  # Python.h includes "pyconfig.h" from its own folder first: the x86-64 one stays out.
  file(COPY "${include}/" DESTINATION "${staged}" PATTERN "pyconfig.h" EXCLUDE)
  set(pyconfig "${staged}/pyconfig.h")
  add_custom_command(
    OUTPUT "${pyconfig}"
    COMMAND "${QORVIX_TOOL_PYTHON}" "${QORVIX_DERIVE_PYCONFIG}" --architecture "${architecture}" --output "${pyconfig}"
            ${QORVIX_PY${vv}_INCLUDE_DIRS}
    DEPENDS ${QORVIX_DERIVE_PYCONFIG_INPUTS}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    COMMENT "Deriving the ${architecture} pyconfig.h of CPython ${version}"
    VERBATIM)
  set(${out_dirs} "${staged}" PARENT_SCOPE)
  set(${out_depends} "${pyconfig}" PARENT_SCOPE)
  set(${out_why} "" PARENT_SCOPE)
endfunction()

# The headers of a Debian interpreter root of the target's architecture:
# QORVIX_ROOT_<ARCH>_PY<VV>_INCLUDE_DIRS, the python3.X folder and the folder of its real
# pyconfig.h, nothing above them.
function(_qorvix_root_headers id out_dirs out_depends out_why)
  set(architecture "${QORVIX_TARGET_${id}_ARCH}")
  string(TOUPPER "${architecture}" upper)
  string(REPLACE "." "" vv "${QORVIX_TARGET_${id}_VERSION}")
  set(${out_depends} "" PARENT_SCOPE)
  if(QORVIX_ROOT_${upper}_PY${vv}_INCLUDE_DIRS)
    set(${out_dirs} "${QORVIX_ROOT_${upper}_PY${vv}_INCLUDE_DIRS}" PARENT_SCOPE)
    set(${out_why} "" PARENT_SCOPE)
  else()
    list(JOIN QORVIX_FOREIGN_INTERPRETER_ROOT_NOTES "; " notes)
    set(${out_why} "no Debian ${architecture} interpreter root of CPython ${QORVIX_TARGET_${id}_VERSION} (${notes})"
        PARENT_SCOPE)
  endif()
endfunction()

# Compiles the module's sources for target ID's architecture against INCLUDE_DIRS, in WORK,
# and links LIBRARY. HEADER_DEPENDS are generated headers the compile waits for.
function(qorvix_add_linux_cross_library id work library)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "INCLUDE_DIRS;HEADER_DEPENDS")
  set(architecture "${QORVIX_TARGET_${id}_ARCH}")
  string(TOUPPER "${architecture}" upper)
  set(toolchain QORVIX_TOOLCHAIN_${upper})
  set(include_flags ${QORVIX_MODULE_INCLUDE_DIRS} ${arg_INCLUDE_DIRS})
  list(TRANSFORM include_flags PREPEND "-I")
  set(definition_flags ${QORVIX_MODULE_DEFINITIONS})
  list(TRANSFORM definition_flags PREPEND "-D")
  set(flags ${QORVIX_COMMON_CXX_FLAGS} ${QORVIX_LINUX_CXX_FLAGS} ${QORVIX_LINUX_${architecture}_CXX_FLAGS}
            ${definition_flags} ${include_flags})
  set(objects "")
  foreach(file IN LISTS QORVIX_MODULE_SOURCES)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${file}")
    string(REGEX REPLACE "\\.cpp$" ".o" rel "${rel}")
    set(object "${work}/obj/${rel}")
    qorvix_cross_compile("${${toolchain}_CXX}" "${file}" "${object}" FLAGS ${flags} DEPENDS ${QORVIX_CONTRACT_HEADERS}
                         ${arg_HEADER_DEPENDS})
    list(APPEND objects "${object}")
  endforeach()
  # Linked as CMake links the x86-64 modules with the C driver: no C++ runtime comes in.
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${${toolchain}_CC}" -fPIC ${QORVIX_LINUX_LINK_FLAGS} ${QORVIX_LINUX_HARDENING_FLAGS} -shared -o
            "${library}" ${objects} ${QORVIX_LINUX_LIBRARIES}
    DEPENDS ${objects}
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Linking ${library}"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

function(qorvix_add_linux_cross_deliverable id)
  set(architecture "${QORVIX_TARGET_${id}_ARCH}")
  string(TOUPPER "${architecture}" upper)
  set(version "${QORVIX_TARGET_${id}_VERSION}")
  string(REPLACE "." "" vv "${version}")
  set(suffix "${QORVIX_TARGET_${id}_SUFFIX}")
  set(source "${QORVIX_TARGET_${id}_INTERPRETER_SOURCE}")
  if(QORVIX_TOOLCHAIN_${upper}_MISSING)
    set(QORVIX_MISSING_TARGETS ${QORVIX_MISSING_TARGETS} "${id}: ${QORVIX_TOOLCHAIN_${upper}_MISSING}" PARENT_SCOPE)
    return()
  endif()

  set(work "${PROJECT_BINARY_DIR}/linux-${architecture}/py${vv}")
  if(source STREQUAL "derived")
    _qorvix_derived_headers(${id} "${work}" include_dirs header_depends why)
  elseif(source STREQUAL "root")
    _qorvix_root_headers(${id} include_dirs header_depends why)
  else()
    set(why "no build support for the interpreter source '${source}'")
  endif()
  if(why)
    set(QORVIX_MISSING_TARGETS ${QORVIX_MISSING_TARGETS} "${id}: ${why}" PARENT_SCOPE)
    return()
  endif()
  set(QORVIX_${upper}_PY${vv}_INCLUDE_DIRS "${include_dirs}" PARENT_SCOPE)

  set(library "${QORVIX_PACKAGE_DIR}/${QORVIX_MODULE_SHORT_NAME}${suffix}")
  # Linked in WORK; the shipped file and its debug file are made from it (cmake/outputs.cmake).
  set(linked "${work}/linked/${QORVIX_MODULE_SHORT_NAME}${suffix}")
  qorvix_add_linux_cross_library(${id} "${work}" "${linked}" INCLUDE_DIRS ${include_dirs} HEADER_DEPENDS
                                 ${header_depends})
  set(target "${QORVIX_MODULE_SHORT_NAME}_${QORVIX_TARGET_${id}_STEM}")
  qorvix_add_debug_split(${target} "${linked}" "${library}" "${QORVIX_TOOLCHAIN_${upper}_OBJCOPY}")
  list(GET include_dirs 0 include)
  qorvix_record_deliverable(${id} ${target} "${library}" "${include}")
endfunction()
