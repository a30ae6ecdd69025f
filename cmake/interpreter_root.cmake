# Where the private roots of Debian's interpreters are, when they have been fetched
# (tools/fetch_interpreter_root.py), one per (suite, architecture). For the x86-64 root, sets
# QORVIX_INTERPRETER_ROOT (the folder, else empty), QORVIX_INTERPRETER_ROOT_WHY_NOT,
# QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS (the versions it is made for, fetched or not),
# QORVIX_INTERPRETER_ROOT_VALGRIND and QORVIX_INTERPRETER_ROOT_LINK_OPTIONS; for the other
# roots (the other architectures', and other suites' x86-64 ones),
# QORVIX_FOREIGN_INTERPRETER_ROOTS (their folders) and
# QORVIX_FOREIGN_INTERPRETER_ROOT_NOTES (one "name: folder or why not" each). A build narrowed
# to some targets (_qorvix_only, cmake/narrowing.cmake) needs only the roots their headers come
# from. The rows of the roots' tables are the plan's interpreter records (cmake/plan.cmake),
# which every rule reads by id. A root the build needs but cannot have stops the configure step
# with the reason.

set(QORVIX_INTERPRETER_ROOT "")
set(QORVIX_INTERPRETER_ROOT_WHY_NOT "")
set(QORVIX_FOREIGN_INTERPRETER_ROOTS "")
set(QORVIX_FOREIGN_INTERPRETER_ROOT_NOTES "")
set(_fetch "${PROJECT_SOURCE_DIR}/tools/fetch_interpreter_root.py")
if(NOT EXISTS "${_fetch}")
  message(FATAL_ERROR "${_fetch} is missing: the tree is incomplete")
endif()
execute_process(COMMAND "${QORVIX_TOOL_PYTHON}" "${_fetch}" versions
                OUTPUT_VARIABLE QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS)
execute_process(
  COMMAND "${QORVIX_TOOL_PYTHON}" "${_fetch}" where --only "${_qorvix_only}"
  OUTPUT_VARIABLE _roots
  ERROR_VARIABLE _why
  RESULT_VARIABLE _rc
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the interpreter roots cannot be listed: ${_why}")
endif()
# One line per root: name, architecture, table (empty when none), required (1/0), why not.
# The first x86-64 root is the host's (fetch_interpreter_root.py's host_recipe); another
# suite's x86-64 root is listed with the other roots: it holds second micro versions.
set(_host_root_seen FALSE)
string(REPLACE ";" "\\;" _roots "${_roots}")
string(REPLACE "\n" ";" _roots "${_roots}")
foreach(_line IN LISTS _roots)
  string(REPLACE "\t" ";" _fields "${_line}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _arch)
  list(GET _fields 2 _table)
  list(GET _fields 3 _required)
  set(_why "")
  list(LENGTH _fields _count)
  if(_count GREATER 4)
    list(GET _fields 4 _why)
  endif()
  if(_table)
    get_filename_component(_folder "${_table}" DIRECTORY)
  endif()
  if(_arch STREQUAL "x86_64" AND NOT _host_root_seen)
    set(_host_root_seen TRUE)
    if(_table)
      set(QORVIX_INTERPRETER_ROOT "${_folder}")
    else()
      set(QORVIX_INTERPRETER_ROOT_WHY_NOT "${_why}")
    endif()
  elseif(_table)
    list(APPEND QORVIX_FOREIGN_INTERPRETER_ROOTS "${_folder}")
    list(APPEND QORVIX_FOREIGN_INTERPRETER_ROOT_NOTES "${_name}: ${_folder}")
  elseif(_required)
    message(FATAL_ERROR "Debian's ${_arch} interpreters (the ${_name} root) are not available: ${_why}")
  else()
    list(APPEND QORVIX_FOREIGN_INTERPRETER_ROOT_NOTES "${_name}: ${_why}")
  endif()
endforeach()
if(QORVIX_INTERPRETER_ROOT)
  set(QORVIX_INTERPRETER_ROOT_VALGRIND "${QORVIX_INTERPRETER_ROOT}/usr/bin/valgrind")
  set(_root_lib "${QORVIX_INTERPRETER_ROOT}/usr/lib/x86_64-linux-gnu")
  # The root's libpython needs a newer glibc than this machine's: the root's loader and
  # libraries provide it at run time.
  set(QORVIX_INTERPRETER_ROOT_LINK_OPTIONS
      -Wl,--allow-shlib-undefined "-Wl,--dynamic-linker=${_root_lib}/ld-linux-x86-64.so.2" -Wl,--disable-new-dtags
      "-Wl,-rpath,${_root_lib}")
endif()
