# The unit tests of the support pieces in the other architectures' interpreters: the same
# sources cross-built with each architecture's toolchain against its root's libpython, with
# GoogleTest built from Debian's sources (libgtest-dev ships them under /usr/src/googletest)
# and linked in with the C++ runtime. Each test runs in a process of its own through the
# root's run prefix, on the root's loader and libraries: support.pyVV.<architecture>.<Suite>.<Test>.
# The build lists a binary's tests into a CTest file of its own (list_unit_tests.cmake).

set(QORVIX_GTEST_SOURCE_DIR "/usr/src/googletest/googletest")
set(_qorvix_unit_list_script "${CMAKE_CURRENT_SOURCE_DIR}/list_unit_tests.cmake")

# Cross-builds GoogleTest with the toolchain record TOOLCHAIN; sets OUT_VAR to its object.
function(_qorvix_foreign_gtest toolchain out_var)
  qorvix_plan_toolchain("${toolchain}" tools_)
  set(object "${CMAKE_CURRENT_BINARY_DIR}/${toolchain}/gtest-all.o")
  qorvix_cross_compile(
    "${tools_CXX}"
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

# The unit binary of target ID's test interpreter (another architecture's root interpreter
# record), built with the target's toolchain, and the CTest file that runs its tests.
function(_qorvix_foreign_unit id gtest_object)
  qorvix_plan_target(${id} target_)
  qorvix_plan_interpreter("${target_TEST_INTERPRETER}" python_)
  qorvix_plan_toolchain("${target_TOOLCHAIN}" tools_)
  qorvix_plan_get(loader targets "${id}" machine loader)
  set(architecture "${target_ARCHITECTURE}")
  set(version "${python_VERSION}")
  string(REPLACE "." "" vv "${version}")
  get_filename_component(libdir "${python_LIBRARY}" DIRECTORY)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target_TEST_INTERPRETER}")
  set(includes "${PROJECT_SOURCE_DIR}" ${python_INCLUDE_DIRS})
  list(TRANSFORM includes PREPEND "-I")
  set(objects "")
  foreach(source IN LISTS _support_sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${work}/support/${stem}.o")
    qorvix_cross_compile(
      "${tools_CXX}"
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
      "${tools_CXX}"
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
  set(run_prefix ${python_RUN_PREFIX})
  add_custom_command(
    OUTPUT "${binary}" "${listed}"
    COMMAND
      "${tools_CXX}" -pthread -o "${binary}" ${objects} "${gtest_object}" "${python_LIBRARY}" -static-libstdc++
      -static-libgcc "-Wl,--dynamic-linker=${libdir}/${loader}" -Wl,--disable-new-dtags "-Wl,-rpath,${libdir}"
      -Wl,--allow-shlib-undefined
    COMMAND
      "${CMAKE_COMMAND}" "-DPROGRAM=${binary}" "-DRUN_PREFIX=${run_prefix}" "-DHOME=${python_PREFIX}"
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

# One GoogleTest object per toolchain, one unit binary per interpreter record with a launcher.
# An interpreter whose record names program options (a root carrying its own, older C
# library: bullseye's) gets none: the toolchain's static C++ runtime and unwinder ask for a
# newer glibc than the root's (GLIBC_2.32 to 2.36), so the binary would need the root's own
# C++ runtime and headers, which its recipe does not carry.
set(_gtest_toolchains "")
foreach(_id IN LISTS QORVIX_OTHER_ARCHITECTURE_TARGETS)
  qorvix_plan_target(${_id} _target_)
  qorvix_plan_get(_program_options interpreters "${_target_TEST_INTERPRETER}" program_options)
  if(NOT QORVIX_LAUNCHER_${_target_TEST_INTERPRETER} OR _program_options)
    continue()
  endif()
  set(_toolchain "${_target_TOOLCHAIN}")
  if(NOT EXISTS "${QORVIX_GTEST_SOURCE_DIR}/src/gtest-all.cc")
    if(NOT _toolchain IN_LIST _gtest_toolchains)
      qorvix_add_unavailable_test(
        support.${_target_ARCHITECTURE}.unit
        "no GoogleTest sources in ${QORVIX_GTEST_SOURCE_DIR} (apt-get install -y libgtest-dev)")
      list(APPEND _gtest_toolchains ${_toolchain})
    endif()
    continue()
  endif()
  if(NOT _toolchain IN_LIST _gtest_toolchains)
    _qorvix_foreign_gtest(${_toolchain} _gtest_object_${_toolchain})
    list(APPEND _gtest_toolchains ${_toolchain})
  endif()
  _qorvix_foreign_unit(${_id} "${_gtest_object_${_toolchain}}")
endforeach()
