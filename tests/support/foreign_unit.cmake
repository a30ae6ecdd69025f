# The unit tests of the support pieces in the other architectures' interpreters: the same
# sources cross-built with each architecture's toolchain against its root's libpython, with
# GoogleTest built from Debian's sources (libgtest-dev ships them under /usr/src/googletest)
# and linked in with the C++ runtime. Each test runs in a process of its own through the
# root's run prefix, on the root's loader and libraries: support.pyVV.<architecture>.<Suite>.<Test>.
# The build lists a binary's tests into a CTest file of its own (list_unit_tests.cmake).

set(QORVIX_GTEST_SOURCE_DIR "/usr/src/googletest/googletest")
set(_qorvix_unit_list_script "${CMAKE_CURRENT_SOURCE_DIR}/list_unit_tests.cmake")

# Cross-builds GoogleTest for ARCH (capitals); sets OUT_VAR to its object.
function(_qorvix_foreign_gtest arch out_var)
  string(TOLOWER "${arch}" architecture)
  set(object "${CMAKE_CURRENT_BINARY_DIR}/${architecture}/gtest-all.o")
  qorvix_cross_compile(
    "${QORVIX_TOOLCHAIN_${arch}_CXX}"
    "${QORVIX_GTEST_SOURCE_DIR}/src/gtest-all.cc"
    "${object}"
    FLAGS
    -std=c++20
    -O1
    -g
    -pthread
    "-I${QORVIX_GTEST_SOURCE_DIR}/include"
    "-I${QORVIX_GTEST_SOURCE_DIR}")
  set(${out_var} "${object}" PARENT_SCOPE)
endfunction()

# The unit binary of the root interpreter VERSION of ARCH, and the CTest file that runs its tests.
function(_qorvix_foreign_unit arch version gtest_object)
  string(TOLOWER "${arch}" architecture)
  string(REPLACE "." "" vv "${version}")
  set(p "QORVIX_ROOT_${arch}_PY${vv}_")
  get_filename_component(libdir "${${p}LIBRARY}" DIRECTORY)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${architecture}/py${vv}")
  set(includes "${PROJECT_SOURCE_DIR}" ${${p}INCLUDE_DIRS})
  list(TRANSFORM includes PREPEND "-I")
  set(objects "")
  foreach(source IN LISTS _support_sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${work}/support/${stem}.o")
    qorvix_cross_compile(
      "${QORVIX_TOOLCHAIN_${arch}_CXX}"
      "${source}"
      "${object}"
      FLAGS
      ${QORVIX_COMMON_CXX_FLAGS}
      ${includes}
      "-DQORVIX_SUPPORT_MODULE_REFS=\"tests/support/unit_module.h\""
      DEPENDS
      ${QORVIX_CONTRACT_HEADERS})
    list(APPEND objects "${object}")
  endforeach()
  foreach(source IN LISTS _test_sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${work}/tests/${stem}.o")
    qorvix_cross_compile(
      "${QORVIX_TOOLCHAIN_${arch}_CXX}"
      "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
      "${object}"
      FLAGS
      -std=c++20
      -g
      -Wall
      -Wextra
      -Wno-missing-field-initializers
      -pthread
      ${includes}
      "-I${QORVIX_GTEST_SOURCE_DIR}/include"
      DEPENDS
      ${QORVIX_CONTRACT_HEADERS})
    list(APPEND objects "${object}")
  endforeach()
  set(binary "${work}/qorvix_unit_py${vv}")
  set(listed "${work}/tests.cmake")
  set(run_prefix ${${p}RUN_PREFIX})
  add_custom_command(
    OUTPUT "${binary}" "${listed}"
    COMMAND
      "${QORVIX_TOOLCHAIN_${arch}_CXX}" -pthread -o "${binary}" ${objects} "${gtest_object}" "${${p}LIBRARY}"
      -static-libstdc++ -static-libgcc "-Wl,--dynamic-linker=${libdir}/${QORVIX_MACHINE_${architecture}_LOADER}"
      -Wl,--disable-new-dtags "-Wl,-rpath,${libdir}" -Wl,--allow-shlib-undefined
    COMMAND
      "${CMAKE_COMMAND}" "-DPROGRAM=${binary}" "-DRUN_PREFIX=${run_prefix}" "-DHOME=${${p}PREFIX}"
      "-DPREFIX=support.py${vv}.${architecture}." "-DLABELS=unit;${architecture}" "-DOUTPUT=${listed}" -P
      "${_qorvix_unit_list_script}"
    DEPENDS ${objects} "${gtest_object}" "${_qorvix_unit_list_script}"
    COMMENT "Linking and listing the ${architecture} unit tests of CPython ${version}"
    VERBATIM)
  add_custom_target(qorvix_unit_${architecture}_py${vv} ALL DEPENDS "${binary}" "${listed}")
  # Read by CTest: the listed tests once built, else one test that says they are not.
  set(include_file "${work}/include.cmake")
  file(
    WRITE "${include_file}"
    "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\nelse()\n"
    "  add_test(support.py${vv}.${architecture}.unit_not_built \"${CMAKE_COMMAND}\" -E echo \"${binary} is not built\")\n"
    "  set_tests_properties(support.py${vv}.${architecture}.unit_not_built PROPERTIES WILL_FAIL TRUE)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

foreach(_ARCH IN LISTS QORVIX_FOREIGN_TEST_ARCHITECTURES)
  string(TOLOWER "${_ARCH}" _arch)
  if(NOT EXISTS "${QORVIX_GTEST_SOURCE_DIR}/src/gtest-all.cc")
    qorvix_add_unavailable_test(support.${_arch}.unit
                                "no GoogleTest sources in ${QORVIX_GTEST_SOURCE_DIR} (apt-get install -y libgtest-dev)")
    continue()
  endif()
  _qorvix_foreign_gtest(${_ARCH} _gtest_object)
  foreach(_version IN LISTS QORVIX_FOREIGN_${_ARCH}_VERSIONS)
    _qorvix_foreign_unit(${_ARCH} ${_version} "${_gtest_object}")
  endforeach()
endforeach()
