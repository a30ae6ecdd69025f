# The test programs that run the behavioural suite in the other architectures' real
# interpreters (the roots of cmake/interpreter_root.cmake), cross-built with each
# architecture's toolchain (cmake/cross_toolchains.cmake):
#   - the fault injector, one per architecture;
#   - per root interpreter whose deliverable is built, a launcher that starts the interpreter
#     from the root's libpython (Debian's executable holds the C API itself, so a preloaded
#     injector could not take calls over). It sits in a folder of its own whose pyvenv.cfg
#     names the root's usr/bin as home, so it finds the root's standard library. Where the
#     architecture runs under an emulator, the launcher's path holds a host stand-in
#     (tools/interpreter_root/emulated_stand_in.c) that starts the real one through it, so
#     sys.executable names a program the host runs.
# Sets, with <ARCH> in capitals: QORVIX_FOREIGN_TEST_ARCHITECTURES (those with programs),
# QORVIX_FOREIGN_<ARCH>_FAULT_INJECTOR, QORVIX_FOREIGN_<ARCH>_VERSIONS (those with a
# launcher) and QORVIX_FOREIGN_<ARCH>_PY<VV>_LAUNCHER; QORVIX_FOREIGN_<ARCH>_WHY_NOT says why
# an architecture has none.

set(QORVIX_FOREIGN_TEST_ROOT "${PROJECT_BINARY_DIR}/foreign")
set(QORVIX_FOREIGN_TEST_ARCHITECTURES "")
set(_qorvix_injector_dir "${PROJECT_SOURCE_DIR}/tests/harness/fault_injector")
set(_qorvix_stand_in_source "${PROJECT_SOURCE_DIR}/tools/interpreter_root/emulated_stand_in.c")

# Cross-builds the fault injector for ARCH (capitals) into the architecture's folder.
function(_qorvix_foreign_injector arch out_var)
  string(TOLOWER "${arch}" architecture)
  set(folder "${QORVIX_FOREIGN_TEST_ROOT}/${architecture}")
  set(objects "")
  foreach(source control.c caller.c wrappers.c)
    set(object "${folder}/injector/${source}.o")
    qorvix_cross_compile(
      "${QORVIX_TOOLCHAIN_${arch}_CC}"
      "${_qorvix_injector_dir}/${source}"
      "${object}"
      FLAGS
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
    COMMAND "${QORVIX_TOOLCHAIN_${arch}_CC}" -shared -o "${library}" ${objects} -ldl
    DEPENDS ${objects}
    COMMENT "Linking the ${architecture} fault injector"
    VERBATIM)
  set(${out_var} "${library}" PARENT_SCOPE)
endfunction()

# Cross-builds the launcher of the root interpreter VERSION of ARCH; sets OUT_VAR to the
# path to start it by and appends the files it makes to OUT_FILES.
function(_qorvix_foreign_launcher arch version out_var out_files)
  string(REPLACE "." "" vv "${version}")
  string(TOLOWER "${arch}" architecture)
  set(p "QORVIX_ROOT_${arch}_PY${vv}_")
  get_filename_component(libdir "${${p}LIBRARY}" DIRECTORY)
  get_filename_component(usr "${${p}PREFIX}" ABSOLUTE)
  set(folder "${QORVIX_FOREIGN_TEST_ROOT}/${architecture}/py${vv}")
  set(path "${folder}/bin/python${version}")
  set(real "${path}")
  if(${p}RUN_PREFIX)
    set(real "${folder}/${architecture}/python${version}")
  endif()
  # The root's loader and libraries, wherever the launcher is started from.
  add_custom_command(
    OUTPUT "${real}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}/bin" "${folder}/${architecture}"
    COMMAND
      "${QORVIX_TOOLCHAIN_${arch}_CC}" -O2 -o "${real}" "${QORVIX_LAUNCHER_SOURCE}" "${${p}LIBRARY}"
      "-Wl,--dynamic-linker=${libdir}/${QORVIX_MACHINE_${architecture}_LOADER}" -Wl,--disable-new-dtags
      "-Wl,-rpath,${libdir}" -Wl,--allow-shlib-undefined
    DEPENDS "${QORVIX_LAUNCHER_SOURCE}"
    COMMENT "Cross-building the launcher of ${architecture} CPython ${version}"
    VERBATIM)
  set(files "${real}")
  if(${p}RUN_PREFIX)
    # emulator [-cpu CPU] -L ROOT: the stand-in puts the same before the real launcher.
    set(run_prefix ${${p}RUN_PREFIX})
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
  file(WRITE "${folder}/pyvenv.cfg" "home = ${usr}/bin\ninclude-system-site-packages = false\nversion = ${${p}MICRO}\n")
  set(${out_var} "${path}" PARENT_SCOPE)
  set(${out_files} ${${out_files}} ${files} PARENT_SCOPE)
endfunction()

set(_qorvix_foreign_files "")
foreach(_arch IN LISTS QORVIX_FOREIGN_ROOT_ARCHITECTURES)
  set(QORVIX_FOREIGN_${_arch}_VERSIONS "")
  set(QORVIX_FOREIGN_${_arch}_FAULT_INJECTOR "")
  set(QORVIX_FOREIGN_${_arch}_WHY_NOT "")
  string(TOLOWER "${_arch}" _architecture)
  if(QORVIX_TOOLCHAIN_${_arch}_MISSING)
    set(QORVIX_FOREIGN_${_arch}_WHY_NOT "${QORVIX_TOOLCHAIN_${_arch}_MISSING}")
    continue()
  endif()
  foreach(_version IN LISTS QORVIX_ROOT_${_arch}_VERSIONS)
    string(REPLACE "." "" _vv "${_version}")
    if(NOT "linux-${_architecture}-${_version}" IN_LIST QORVIX_BUILT_TARGET_IDS
       OR NOT QORVIX_ROOT_${_arch}_PY${_vv}_LIBRARY)
      continue()
    endif()
    _qorvix_foreign_launcher(${_arch} ${_version} QORVIX_FOREIGN_${_arch}_PY${_vv}_LAUNCHER _qorvix_foreign_files)
    list(APPEND QORVIX_FOREIGN_${_arch}_VERSIONS ${_version})
  endforeach()
  if(NOT QORVIX_FOREIGN_${_arch}_VERSIONS)
    continue()
  endif()
  _qorvix_foreign_injector(${_arch} QORVIX_FOREIGN_${_arch}_FAULT_INJECTOR)
  list(APPEND _qorvix_foreign_files "${QORVIX_FOREIGN_${_arch}_FAULT_INJECTOR}")
  list(APPEND QORVIX_FOREIGN_TEST_ARCHITECTURES ${_arch})
endforeach()
if(_qorvix_foreign_files)
  add_custom_target(qorvix_foreign_test_programs ALL DEPENDS ${_qorvix_foreign_files})
endif()
