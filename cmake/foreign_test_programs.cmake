# The test programs that run the behavioural suite in the other architectures' real
# interpreters: the interpreter records of the roots (cmake/interpreter_root.cmake) that the
# plan names as a built target's test interpreter, cross-built with the target's toolchain
# record:
#   - per interpreter record, a launcher that starts the interpreter from the root's
#     libpython (Debian's executable holds the C API itself, so a preloaded injector could
#     not take calls over). It sits in a folder of its own whose pyvenv.cfg names the root's
#     usr/bin as home, so it finds the root's standard library. Where the interpreter runs
#     under an emulator (its run prefix), the launcher's path holds a host stand-in
#     (tools/interpreter_root/emulated_stand_in.c) that starts the real one through it, so
#     sys.executable names a program the host runs;
#   - per toolchain with a launcher, the fault injector; an interpreter whose record names
#     program options (a root carrying its own, older C library) gets one of its own, built
#     with them, and so does its launcher.
# And for each second micro version of a built x86-64 target's version that a root of
# another suite holds (a root record among the plan's other candidates of the version), the
# fault injector of its own when its record names program options (its launcher is the root's).
# Sets QORVIX_OTHER_ARCHITECTURE_TARGETS, the built Linux target ids (in table order) whose
# test interpreter is another architecture's; per such interpreter id
# QORVIX_LAUNCHER_<id> (empty when it has none, QORVIX_LAUNCHER_<id>_WHY_NOT says why); per
# toolchain name QORVIX_FAULT_INJECTOR_<name>, and QORVIX_INJECTOR_TOOLCHAINS, the names of
# those built here; QORVIX_FAULT_INJECTOR_<interpreter id> and QORVIX_INJECTOR_INTERPRETERS
# for the injectors built for one interpreter; QORVIX_SECOND_MICRO_TESTS, one
# "<target id>|<interpreter id>" per second micro version of a built x86-64 target.

set(_qorvix_test_programs_dir "${PROJECT_BINARY_DIR}/foreign")
set(_qorvix_injector_dir "${PROJECT_SOURCE_DIR}/tests/harness/fault_injector")
set(_qorvix_stand_in_source "${PROJECT_SOURCE_DIR}/tools/interpreter_root/emulated_stand_in.c")

# Cross-builds the fault injector with the toolchain record TOOLCHAIN into its folder, or
# with INTERPRETER (a record id) given, with that interpreter's program options into its.
function(_qorvix_toolchain_injector toolchain out_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INTERPRETER" "")
  qorvix_plan_toolchain("${toolchain}" tools_)
  set(folder "${_qorvix_test_programs_dir}/${toolchain}")
  set(options "")
  if(arg_INTERPRETER)
    qorvix_plan_interpreter("${arg_INTERPRETER}" python_)
    set(folder "${_qorvix_test_programs_dir}/${arg_INTERPRETER}")
    set(options ${python_PROGRAM_OPTIONS})
  endif()
  set(objects "")
  foreach(source control.c caller.c wrappers.c)
    set(object "${folder}/injector/${source}.o")
    qorvix_cross_compile(
      "${tools_CC}"
      "${_qorvix_injector_dir}/${source}"
      "${object}"
      FLAGS
      ${options}
      -std=c11
      -O2
      -g
      -fPIC
      -fvisibility=hidden
      -Wall
      -Wextra)
    list(APPEND objects "${object}")
  endforeach()
  set(library "${folder}/libqorvix_fault.so")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${tools_CC}" ${options} -shared -o "${library}" ${objects} -ldl
    DEPENDS ${objects}
    COMMENT "Linking the ${toolchain} fault injector ${arg_INTERPRETER}"
    VERBATIM)
  set(${out_var} "${library}" PARENT_SCOPE)
endfunction()

# Cross-builds the launcher of the test interpreter of target ID (an interpreter record of a
# root) with the target's toolchain; sets OUT_VAR to the path to start it by and appends the
# files it makes to OUT_FILES.
function(_qorvix_root_launcher id out_var out_files)
  qorvix_plan_target(${id} record_)
  qorvix_plan_interpreter("${record_TEST_INTERPRETER}" python_)
  qorvix_plan_toolchain("${record_TOOLCHAIN}" tools_)
  qorvix_plan_get(loader targets "${id}" machine loader)
  set(architecture "${python_ARCHITECTURE}")
  set(version "${python_VERSION}")
  get_filename_component(libdir "${python_LIBRARY}" DIRECTORY)
  get_filename_component(usr "${python_PREFIX}" ABSOLUTE)
  set(folder "${_qorvix_test_programs_dir}/${record_TEST_INTERPRETER}")
  set(path "${folder}/bin/python${version}")
  set(real "${path}")
  if(python_RUN_PREFIX)
    set(real "${folder}/${architecture}/python${version}")
  endif()
  # The root's loader and libraries, wherever the launcher is started from.
  add_custom_command(
    OUTPUT "${real}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}/bin" "${folder}/${architecture}"
    COMMAND
      "${tools_CC}" -O2 ${python_PROGRAM_OPTIONS} -o "${real}" "${QORVIX_LAUNCHER_SOURCE}" "${python_LIBRARY}"
      "-Wl,--dynamic-linker=${libdir}/${loader}" -Wl,--disable-new-dtags "-Wl,-rpath,${libdir}"
      -Wl,--allow-shlib-undefined
    DEPENDS "${QORVIX_LAUNCHER_SOURCE}"
    COMMENT "Cross-building the launcher of ${architecture} CPython ${version} (${record_TEST_INTERPRETER})"
    VERBATIM)
  set(files "${real}")
  if(python_RUN_PREFIX)
    # emulator [-cpu CPU] -L ROOT: the stand-in puts the same before the real launcher.
    set(run_prefix ${python_RUN_PREFIX})
    list(GET run_prefix 0 emulator)
    set(cpu "")
    list(FIND run_prefix "-cpu" at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET run_prefix ${at} cpu)
    endif()
    list(FIND run_prefix "-L" at)
    math(EXPR at "${at} + 1")
    list(GET run_prefix ${at} root)
    add_custom_command(
      OUTPUT "${path}"
      COMMAND "${CMAKE_C_COMPILER}" -O2 -static "-DEMULATOR=\"${emulator}\"" "-DCPU=\"${cpu}\"" "-DROOT=\"${root}\""
              "-DREAL=\"${real}\"" "-DSELF=\"${path}\"" -o "${path}" "${_qorvix_stand_in_source}"
      DEPENDS "${_qorvix_stand_in_source}" "${real}"
      COMMENT "Building the host stand-in of the ${architecture} CPython ${version} launcher"
      VERBATIM)
    list(APPEND files "${path}")
  endif()
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/pyvenv.cfg"
       "home = ${usr}/bin\ninclude-system-site-packages = false\nversion = ${python_MICRO}\n")
  set(${out_var} "${path}" PARENT_SCOPE)
  set(${out_files} ${${out_files}} ${files} PARENT_SCOPE)
endfunction()

set(QORVIX_OTHER_ARCHITECTURE_TARGETS "")
set(QORVIX_INJECTOR_TOOLCHAINS "")
set(QORVIX_INJECTOR_INTERPRETERS "")
# Builds the fault injector of interpreter record PYTHON, run by TOOLCHAIN's programs: the
# toolchain's own, or one of the interpreter's when its record names program options.
macro(_qorvix_injector_for python toolchain)
  qorvix_plan_get(_options interpreters "${python}" program_options)
  if(_options)
    if(NOT ${python} IN_LIST QORVIX_INJECTOR_INTERPRETERS)
      _qorvix_toolchain_injector(${toolchain} QORVIX_FAULT_INJECTOR_${python} INTERPRETER ${python})
      list(APPEND _qorvix_test_program_files "${QORVIX_FAULT_INJECTOR_${python}}")
      list(APPEND QORVIX_INJECTOR_INTERPRETERS ${python})
    endif()
  elseif(NOT ${toolchain} IN_LIST QORVIX_INJECTOR_TOOLCHAINS AND NOT ${toolchain} STREQUAL QORVIX_HOST_ARCHITECTURE)
    _qorvix_toolchain_injector(${toolchain} QORVIX_FAULT_INJECTOR_${toolchain})
    list(APPEND _qorvix_test_program_files "${QORVIX_FAULT_INJECTOR_${toolchain}}")
    list(APPEND QORVIX_INJECTOR_TOOLCHAINS ${toolchain})
  endif()
endmacro()
set(QORVIX_SECOND_MICRO_TESTS "")
set(_qorvix_test_program_files "")
foreach(_id IN LISTS QORVIX_BUILT_TARGET_IDS)
  qorvix_plan_get(_platform targets "${_id}" platform)
  qorvix_plan_get(_python targets "${_id}" test_interpreter)
  if(NOT _platform STREQUAL "linux" OR _python STREQUAL "")
    continue()
  endif()
  qorvix_plan_get(_python_architecture interpreters "${_python}" architecture)
  if(_python_architecture STREQUAL QORVIX_HOST_ARCHITECTURE)
    # The other candidates of the version that a root holds: second micro versions.
    qorvix_plan_get(_version targets "${_id}" version)
    qorvix_plan_get(_variant targets "${_id}" row abi_variant)
    if(NOT _variant STREQUAL "-")
      string(APPEND _version "${_variant}")
    endif()
    qorvix_plan_get(_others choices "${_version}" others)
    foreach(_other IN LISTS _others)
      qorvix_plan_get(_kind interpreters "${_other}" kind)
      if(_kind STREQUAL "root")
        list(APPEND QORVIX_SECOND_MICRO_TESTS "${_id}|${_other}")
        _qorvix_injector_for(${_other} ${QORVIX_HOST_ARCHITECTURE})
      endif()
    endforeach()
    continue()
  endif()
  list(APPEND QORVIX_OTHER_ARCHITECTURE_TARGETS ${_id})
  qorvix_plan_get(_library interpreters "${_python}" library)
  if(_library STREQUAL "")
    set(QORVIX_LAUNCHER_${_python} "")
    qorvix_plan_get(_micro interpreters "${_python}" micro)
    set(QORVIX_LAUNCHER_${_python}_WHY_NOT "the root's CPython ${_micro} has no shared libpython to start it from")
    continue()
  endif()
  _qorvix_root_launcher(${_id} QORVIX_LAUNCHER_${_python} _qorvix_test_program_files)
  qorvix_plan_get(_toolchain targets "${_id}" toolchain)
  _qorvix_injector_for(${_python} ${_toolchain})
endforeach()
if(_qorvix_test_program_files)
  add_custom_target(qorvix_foreign_test_programs ALL DEPENDS ${_qorvix_test_program_files})
endif()

# The built targets of other architectures whose test interpreter has a launcher: those the
# tests that start through it are registered for.
set(QORVIX_LAUNCHED_TARGETS "")
foreach(_id IN LISTS QORVIX_OTHER_ARCHITECTURE_TARGETS)
  qorvix_plan_get(_python targets "${_id}" test_interpreter)
  if(QORVIX_LAUNCHER_${_python})
    list(APPEND QORVIX_LAUNCHED_TARGETS ${_id})
  endif()
endforeach()

# One entry PAIR of QORVIX_SECOND_MICRO_TESTS as PREFIX<FIELD>: ID (the x86-64 target), VV and
# MICRO (the digits the tests are named by), and the second interpreter's EXE and LAUNCHER.
function(qorvix_second_micro_test pair prefix)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 id)
  list(GET pair 1 second)
  qorvix_plan_interpreter("${second}" second_)
  string(REPLACE "." "" vv "${QORVIX_TARGET_${id}_VERSION}")
  string(REPLACE "." "" micro "${second_MICRO}")
  foreach(field IN ITEMS id vv micro)
    string(TOUPPER "${field}" name)
    set(${prefix}${name} "${${field}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}EXE "${second_EXE}" PARENT_SCOPE)
  set(${prefix}LAUNCHER "${second_LAUNCHER}" PARENT_SCOPE)
endfunction()
