# Where the private root of Debian testing's interpreters is, when one has been fetched
# (tools/fetch_interpreter_root.py). Sets QORVIX_INTERPRETER_ROOT (the folder, else empty),
# QORVIX_INTERPRETER_ROOT_WHY_NOT, QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS (the versions it is
# made for, fetched or not), QORVIX_INTERPRETER_ROOT_VALGRIND and
# QORVIX_INTERPRETER_ROOT_LINK_OPTIONS. The rows of its table of interpreters come from the
# table reader (cmake/tables.cmake) as QORVIX_ROOT_PY<VV>_*.

set(QORVIX_INTERPRETER_ROOT "")
set(QORVIX_INTERPRETER_ROOT_WHY_NOT "")
set(_fetch "${PROJECT_SOURCE_DIR}/tools/fetch_interpreter_root.py")
if(NOT EXISTS "${_fetch}")
  message(FATAL_ERROR "${_fetch} is missing: the tree is incomplete")
endif()
execute_process(COMMAND "${QORVIX_TOOL_PYTHON}" "${_fetch}" versions
                OUTPUT_VARIABLE QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS)
execute_process(
  COMMAND "${QORVIX_TOOL_PYTHON}" "${_fetch}" where
  OUTPUT_VARIABLE _table
  ERROR_VARIABLE QORVIX_INTERPRETER_ROOT_WHY_NOT
  RESULT_VARIABLE _rc
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(_rc EQUAL 0 AND EXISTS "${_table}")
  get_filename_component(QORVIX_INTERPRETER_ROOT "${_table}" DIRECTORY)
  set(QORVIX_INTERPRETER_ROOT_VALGRIND "${QORVIX_INTERPRETER_ROOT}/usr/bin/valgrind")
  set(_root_lib "${QORVIX_INTERPRETER_ROOT}/usr/lib/x86_64-linux-gnu")
  # The root's libpython needs a newer glibc than this machine's: the root's loader and
  # libraries provide it at run time.
  set(QORVIX_INTERPRETER_ROOT_LINK_OPTIONS
      -Wl,--allow-shlib-undefined "-Wl,--dynamic-linker=${_root_lib}/ld-linux-x86-64.so.2" -Wl,--disable-new-dtags
      "-Wl,-rpath,${_root_lib}")
endif()
