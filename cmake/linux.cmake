# Linux deliverables: the interpreter's names stay unresolved and are bound to the loading
# process; only libc and libpthread are named, and nothing of the C++ runtime. The x86-64
# ones are built here with CMake's own compiler, the other architectures' with the same
# options by cmake/linux_cross.cmake.

# The options, and why each is there, are in targets/build_options.tsv: those of every
# architecture, and per architecture its own (QORVIX_LINUX_<architecture>_CXX_FLAGS).
qorvix_build_options(linux-compile QORVIX_LINUX_CXX_FLAGS)
foreach(_architecture IN LISTS QORVIX_ARCHITECTURES)
  qorvix_build_options(linux-${_architecture}-compile QORVIX_LINUX_${_architecture}_CXX_FLAGS)
endforeach()
qorvix_build_options(linux-link QORVIX_LINUX_LINK_FLAGS)
qorvix_build_options(linux-hardening-link QORVIX_LINUX_HARDENING_FLAGS)
qorvix_build_options(linux-libraries QORVIX_LINUX_LIBRARIES)
# CMake would add the C++ driver's own libraries (libstdc++, libm) to a C-linked target
# with C++ sources; the deliverables need none of them. Only mixed-language links read this.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# The module as a Linux library: the one source tree, compiled against the interpreter
# headers in the folders include_dirs (a list), written to output_dir as <module><suffix>.
function(qorvix_define_linux_module target include_dirs suffix output_dir)
  add_library(${target} MODULE ${QORVIX_MODULE_SOURCES} ${QORVIX_CONTRACT_HEADERS})
  target_compile_definitions(${target} PRIVATE ${QORVIX_MODULE_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${QORVIX_MODULE_INCLUDE_DIRS} ${include_dirs})
  target_compile_options(${target} PRIVATE ${QORVIX_COMMON_CXX_FLAGS} ${QORVIX_LINUX_CXX_FLAGS}
                                           ${QORVIX_LINUX_${QORVIX_HOST_ARCHITECTURE}_CXX_FLAGS})
  # Linked by the C driver so no C++ runtime library is pulled in.
  target_link_options(${target} PRIVATE ${QORVIX_LINUX_LINK_FLAGS} ${QORVIX_LINUX_HARDENING_FLAGS})
  target_link_libraries(${target} PRIVATE ${QORVIX_LINUX_LIBRARIES})
  set_target_properties(
    ${target}
    PROPERTIES LINKER_LANGUAGE C
               PREFIX ""
               OUTPUT_NAME "${QORVIX_MODULE_SHORT_NAME}"
               SUFFIX "${suffix}"
               LIBRARY_OUTPUT_DIRECTORY "${output_dir}")
endfunction()

function(qorvix_add_linux_deliverable id)
  set(version "${QORVIX_TARGET_${id}_VERSION}")
  string(REPLACE "." "" vv "${version}")
  set(suffix "${QORVIX_TARGET_${id}_SUFFIX}")
  if(NOT QORVIX_PY${vv}_EXE)
    set(QORVIX_MISSING_TARGETS ${QORVIX_MISSING_TARGETS}
                               "${id}: no CPython ${version} interpreter: ${QORVIX_PY${vv}_WHY_NOT}" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${QORVIX_PY${vv}_INCLUDE}/Python.h")
    set(QORVIX_MISSING_TARGETS
        ${QORVIX_MISSING_TARGETS}
        "${id}: CPython ${version} at ${QORVIX_PY${vv}_EXE} has no headers (no ${QORVIX_PY${vv}_INCLUDE}/Python.h): install its development files, e.g. apt-get install python${version}-dev"
        PARENT_SCOPE)
    return()
  endif()
  qorvix_check_interpreter_suffix(${id} "${QORVIX_PY${vv}_EXE}" "${QORVIX_PY${vv}_EXT_SUFFIX}")
  set(target "${QORVIX_MODULE_SHORT_NAME}_${QORVIX_TARGET_${id}_STEM}")
  set(library "${QORVIX_PACKAGE_DIR}/${QORVIX_MODULE_SHORT_NAME}${suffix}")
  # Linked into the build tree; the shipped file is made from it (cmake/outputs.cmake).
  set(linked_dir "${PROJECT_BINARY_DIR}/linked/${QORVIX_TARGET_${id}_STEM}")
  qorvix_define_linux_module(${target}_linked "${QORVIX_PY${vv}_INCLUDE_DIRS}" "${suffix}" "${linked_dir}")
  qorvix_add_debug_split(${target} "${linked_dir}/${QORVIX_MODULE_SHORT_NAME}${suffix}" "${library}" "${CMAKE_OBJCOPY}"
                         DEPENDS ${target}_linked)
  qorvix_record_deliverable(${id} ${target} "${library}" "${QORVIX_PY${vv}_INCLUDE}")
endfunction()
