# Linux deliverables, of every architecture: the interpreter's names stay unresolved and are
# bound to the loading process; only libc and libpthread are named, and nothing of the C++
# runtime. Each is built by its plan record's toolchain with the same options.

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

# The module as a Linux library of CMake's own compilers for ARCHITECTURE: the one source
# tree, compiled against the interpreter headers in the folders include_dirs (a list),
# written to output_dir as <module><suffix>. The deliverables are built by the one rule
# below; this serves the test-only builds of the module.
function(qorvix_define_linux_module target include_dirs architecture suffix output_dir)
  add_library(${target} MODULE ${QORVIX_MODULE_SOURCES} ${QORVIX_CONTRACT_HEADERS})
  target_compile_definitions(${target} PRIVATE ${QORVIX_MODULE_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${QORVIX_MODULE_INCLUDE_DIRS} ${include_dirs})
  target_compile_options(${target} PRIVATE ${QORVIX_COMMON_CXX_FLAGS} ${QORVIX_LINUX_CXX_FLAGS}
                                           ${QORVIX_LINUX_${architecture}_CXX_FLAGS})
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

# The one rule of a Linux deliverable, whatever its architecture: target ID's plan record
# (cmake/plan.cmake) gives its headers, toolchain, file and stem, and the toolchain record
# (this machine's own compilers for x86-64, a cross toolchain for the others) compiles and
# links it with its own tools (cmake/linux_library.cmake). The linked file's debug information
# is moved apart by the toolchain's objcopy (cmake/outputs.cmake).
function(qorvix_add_linux_deliverable id)
  qorvix_plan_target(${id} record_)
  qorvix_plan_get(objcopy toolchains "${record_TOOLCHAIN}" objcopy)
  set(target "${QORVIX_MODULE_SHORT_NAME}_${record_STEM}")
  set(library "${QORVIX_PACKAGE_DIR}/${record_FILE}")
  # The work folder of the target's own toolchain and interpreter version (py312, py314t).
  string(REGEX MATCH "py[^_]+$" py "${record_STEM}")
  set(work "${PROJECT_BINARY_DIR}/linux-${record_TOOLCHAIN}/${py}")
  set(header_depends "")
  qorvix_plan_get(source targets "${id}" headers source)
  if(source STREQUAL "derived")
    qorvix_stage_derived_headers(${id} "${record_HEADERS_FROM}" "${record_INCLUDE_DIRS}" header_depends)
  endif()
  # Linked in WORK; the shipped file and its debug file are made from it.
  set(linked "${work}/linked/${record_FILE}")
  qorvix_add_linux_library(${id} "${record_TOOLCHAIN}" "${work}" "${linked}" INCLUDE_DIRS ${record_INCLUDE_DIRS}
                           HEADER_DEPENDS ${header_depends})
  qorvix_add_debug_split(${target} "${linked}" "${library}" "${objcopy}")
  list(GET record_INCLUDE_DIRS 0 include)
  qorvix_record_deliverable(${id} ${target} "${library}" "${include}" "${record_INCLUDE_DIRS}")
endfunction()
