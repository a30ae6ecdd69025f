# Finds one CPython interpreter per target version. The candidates, in this order:
#   1. QORVIX_PYTHON_EXECUTABLES (-D), a CMake list whose every entry is one interpreter
#      path taken whole, blanks and ':' included (what a program that holds the paths
#      passes: the build backend); then QORVIX_PYTHONS: the environment variable of that
#      name whenever it is set (read at every configure, so it wins over the cache), else
#      the cache variable (-D): interpreter paths separated by ';', ':' or blanks, for
#      typing. Any entry may be written as 3.X=/path. Each is asked its version; one that
#      does not run, or that is not the version its name (python3.X) or its 3.X= says, is
#      an error. A named one is taken;
#   2. pyenv's versions folder ($PYENV_ROOT, else ~/.pyenv), highest micro version first;
#   3. the private root of Debian testing's interpreters (tools/fetch_interpreter_root.py);
#   4. python3.X on PATH, if it really runs and reports 3.X (pyenv shims often do not);
#   5. Debian's /usr/bin/python3.X.
# Of 2-4 the first whose C API a preloaded library can take over is taken (a shared
# libpython, or the root's launcher); only when none can is the first one that runs taken,
# and the reason is recorded. Every candidate that runs is kept: another one of the same
# version is what the tests of a second micro version use.
# For each version VV (37 ... 315) it sets QORVIX_PY<VV>_EXE, _INCLUDE, _EXT_SUFFIX,
# _LIBRARY, and also:
#   _INCLUDE_DIRS  every folder to compile against (Debian's pyconfig.h includes one from
#                  the root's usr/include);
#   _LAUNCHER      the executable to preload a library into (the root's interpreters contain
#                  the C API themselves; their launcher calls it in libpython);
#   _LINK_OPTIONS  what a program embedding that interpreter's library links with;
#   _HOME          the PYTHONHOME such a program runs with (empty: the library finds its own);
#   _FOUND_BY      where it was found and why it was taken;
#   _MICRO         its full version;
#   _OTHERS        the other candidates that run, in the order above;
#   _WHY_NOT       when none is found: why, and what supplies one.
# Every interpreter of the root is also described, whichever source won: the root is found
# by cmake/interpreter_root.cmake, and its rows (QORVIX_ROOT_PY<VV>_*) come from the table
# reader (cmake/tables.cmake).

# Build folders configured before the environment variable won kept its value in the cache,
# where it outlived the variable; such an entry (told by its old description) is dropped.
get_property(_qorvix_pythons_help CACHE QORVIX_PYTHONS PROPERTY HELPSTRING)
if(_qorvix_pythons_help STREQUAL "Interpreters to build for, tried before PATH and pyenv (';', ':' or blank separated)")
  unset(QORVIX_PYTHONS CACHE)
endif()
set(QORVIX_PYTHONS
    ""
    CACHE
      STRING
      "Interpreters to build for, tried before PATH and pyenv (';', ':' or blank separated; the environment variable wins)"
)
set(QORVIX_PYTHON_EXECUTABLES ""
    CACHE STRING "Interpreters to build for, as a CMake list of whole paths (blanks kept), tried before QORVIX_PYTHONS")

set(_qorvix_probe
    [=[
import sys, sysconfig, os
v = sysconfig.get_config_var
include = sysconfig.get_paths()["include"]
# A build configured for /usr may run from elsewhere (a root unpacked in a folder): its
# library is then under its own prefix.
name = v("LDLIBRARY") or ""
libs = [os.path.join(d, name) for d in (v("LIBDIR") or "", os.path.join(sys.base_prefix, "lib", v("MULTIARCH") or ""))]
lib = ([l for l in libs if os.path.exists(l)] + libs)[0]
# Debian's pyconfig.h includes <MULTIARCH/pythonX.Y/pyconfig.h> from the folder above.
parent = os.path.dirname(include)
above = parent if os.path.exists(os.path.join(parent, v("MULTIARCH") or "-", os.path.basename(include), "pyconfig.h")) else ""
# A preloaded library takes C API calls over only where they go through the dynamic linker.
with open("/proc/self/maps") as maps:
    shared = any("/libpython" in line for line in maps)
print("%d.%d|%s|%s|%s|%s|%s|%s|%s|%s" % (sys.version_info[0], sys.version_info[1],
      include, v("EXT_SUFFIX"), lib, sys.executable, above, sys.base_prefix,
      "%d.%d.%d" % sys.version_info[:3], "shared" if shared else "static"))
]=])

# Asks an interpreter about itself; sets OUT_VAR to "major.minor|include|suffix|lib|exe|
# include folder above or empty|base prefix|micro|shared or static" (where its C API is), or "".
function(qorvix_probe_interpreter exe out_var)
  execute_process(
    COMMAND "${exe}" -S -B -c "${_qorvix_probe}"
    OUTPUT_VARIABLE out
    ERROR_QUIET
    RESULT_VARIABLE rc
    TIMEOUT 30
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9]+\\.[0-9]+\\|")
    set(${out_var} "${out}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# An interpreter of the Debian testing root (itself, or a virtual environment made from it)
# takes the root's launcher, link options and home, whichever source found it.
function(qorvix_record_interpreter version info how)
  string(REPLACE "." "" vv "${version}")
  string(REPLACE "|" ";" fields "${info}")
  list(GET fields 1 include)
  list(GET fields 2 suffix)
  list(GET fields 3 library)
  list(GET fields 4 exe)
  list(GET fields 5 above)
  list(GET fields 6 base_prefix)
  list(GET fields 7 micro)
  set(QORVIX_PY${vv}_EXE "${exe}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_MICRO "${micro}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_INCLUDE "${include}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_EXT_SUFFIX "${suffix}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_LIBRARY "${library}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_FOUND_BY "${how}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_INCLUDE_DIRS "${include}" ${above} PARENT_SCOPE)
  if(QORVIX_ROOT_PY${vv}_PREFIX AND base_prefix STREQUAL QORVIX_ROOT_PY${vv}_PREFIX)
    set(QORVIX_PY${vv}_LAUNCHER "${QORVIX_ROOT_PY${vv}_LAUNCHER}" PARENT_SCOPE)
    set(QORVIX_PY${vv}_LINK_OPTIONS "${QORVIX_INTERPRETER_ROOT_LINK_OPTIONS}" PARENT_SCOPE)
    set(QORVIX_PY${vv}_HOME "${base_prefix}" PARENT_SCOPE)
  else()
    set(QORVIX_PY${vv}_LAUNCHER "${exe}" PARENT_SCOPE)
    set(QORVIX_PY${vv}_LINK_OPTIONS "" PARENT_SCOPE)
    set(QORVIX_PY${vv}_HOME "" PARENT_SCOPE)
  endif()
endfunction()

# Whether a preloaded library can take the C API of the interpreter INFO describes over:
# its C API is in a shared libpython, or it is the root's (whose launcher starts it so).
function(qorvix_interposable version info out_var)
  string(REPLACE "." "" vv "${version}")
  string(REPLACE "|" ";" fields "${info}")
  list(GET fields 6 base_prefix)
  list(GET fields 8 where)
  if(where STREQUAL "shared" OR (QORVIX_ROOT_PY${vv}_PREFIX AND base_prefix STREQUAL QORVIX_ROOT_PY${vv}_PREFIX))
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(_qorvix_root_label "Debian testing's interpreter root")
# The candidates of VERSION from pyenv, the root, PATH and Debian's /usr/bin, as "how|exe"
# entries in order.
function(qorvix_interpreter_candidates version pyenv_root out_var)
  string(REPLACE "." "" vv "${version}")
  set(found "")
  file(GLOB pyenv "${pyenv_root}/versions/${version}.*/bin/python${version}")
  list(SORT pyenv COMPARE NATURAL ORDER DESCENDING)
  foreach(exe IN LISTS pyenv)
    list(APPEND found "pyenv's versions folder ${pyenv_root}/versions|${exe}")
  endforeach()
  if(QORVIX_ROOT_PY${vv}_EXE)
    list(APPEND found "${_qorvix_root_label}|${QORVIX_ROOT_PY${vv}_EXE}")
  endif()
  find_program(on_path NAMES python${version} NO_CACHE NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
  if(on_path)
    list(APPEND found "PATH|${on_path}")
  endif()
  # Debian's own, whatever PATH holds: a second micro version for the tests.
  if(EXISTS "/usr/bin/python${version}")
    list(APPEND found "Debian's /usr/bin|/usr/bin/python${version}")
  endif()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# How to supply CPython VERSION when no interpreter of it is found.
function(qorvix_interpreter_fix version out_var)
  set(fix
      "install CPython ${version} with its headers (e.g. 'pyenv install ${version}') or name it in QORVIX_PYTHONS=/path/to/python${version}"
  )
  if(version IN_LIST QORVIX_INTERPRETER_ROOT_RECIPE_VERSIONS AND NOT QORVIX_INTERPRETER_ROOT)
    set(fix
        "fetch Debian testing's interpreters (/usr/bin/python3 tools/fetch_interpreter_root.py; now: ${QORVIX_INTERPRETER_ROOT_WHY_NOT}), or ${fix}"
    )
  endif()
  set(${out_var} "${fix}" PARENT_SCOPE)
endfunction()

# Asks the interpreter a named entry ("/path" or "3.X=/path", from FROM) names about itself
# and appends what it says to _explicit_info; a wrong one stops the configure step, one of
# a version not in the list VERSIONS is warned about.
macro(_qorvix_take_named_interpreter entry from versions)
  set(_named "")
  set(_exe "${entry}")
  if("${entry}" MATCHES "^([0-9]+\\.[0-9]+)=(.+)$")
    set(_named "${CMAKE_MATCH_1}")
    set(_exe "${CMAKE_MATCH_2}")
  else()
    get_filename_component(_base "${_exe}" NAME)
    if(_base MATCHES "^python([0-9]+\\.[0-9]+)")
      set(_named "${CMAKE_MATCH_1}")
    endif()
  endif()
  qorvix_probe_interpreter("${_exe}" _info)
  if(_info STREQUAL "")
    message(FATAL_ERROR "${from} names '${_exe}', which does not run as a Python interpreter")
  endif()
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _reported "${_info}")
  if(_named AND NOT _reported STREQUAL _named)
    message(FATAL_ERROR "${from} names '${_exe}' for CPython ${_named}, but it is CPython ${_reported}")
  endif()
  foreach(_earlier IN LISTS _explicit_info)
    if(_earlier MATCHES "^${_reported}\\|")
      message(FATAL_ERROR "${from} names two interpreters of CPython ${_reported}, the second '${_exe}'")
    endif()
  endforeach()
  if(NOT _reported IN_LIST ${versions})
    message(WARNING "${from} names '${_exe}', CPython ${_reported}, which no target here is built for")
  endif()
  list(APPEND _explicit_info "${_info}")
endmacro()

# Sets QORVIX_PY<VV>_* for every version in the list VERSIONS that can be found.
macro(qorvix_find_interpreters versions)
  set(_explicit_info "")
  set(_explicit_sources "")
  foreach(_entry IN LISTS QORVIX_PYTHON_EXECUTABLES)
    if(NOT _entry STREQUAL "")
      _qorvix_take_named_interpreter("${_entry}" "the cache variable QORVIX_PYTHON_EXECUTABLES" ${versions})
      set(_explicit_sources "the cache variable QORVIX_PYTHON_EXECUTABLES")
    endif()
  endforeach()
  if(DEFINED ENV{QORVIX_PYTHONS})
    set(_explicit "$ENV{QORVIX_PYTHONS}")
    set(_explicit_from "the environment variable QORVIX_PYTHONS")
  else()
    set(_explicit "${QORVIX_PYTHONS}")
    set(_explicit_from "the cache variable QORVIX_PYTHONS")
  endif()
  # Split for typing: a path with a blank, ':' or ';' belongs in QORVIX_PYTHON_EXECUTABLES.
  string(REGEX REPLACE "[:; \t]+" ";" _explicit "${_explicit}")
  foreach(_entry IN LISTS _explicit)
    if(NOT _entry STREQUAL "")
      _qorvix_take_named_interpreter("${_entry}" "${_explicit_from}" ${versions})
      list(APPEND _explicit_sources "${_explicit_from}")
    endif()
  endforeach()
  # What a narrowed build's messages name as the source of the named interpreters.
  list(REMOVE_DUPLICATES _explicit_sources)
  if(_explicit_sources)
    list(JOIN _explicit_sources " and " _explicit_from)
  endif()

  if(DEFINED ENV{PYENV_ROOT})
    set(_pyenv_root "$ENV{PYENV_ROOT}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(_pyenv_root "$ENV{HOME}/.pyenv")
  else()
    # A job started without HOME (some CI runners) still finds root's pyenv.
    set(_pyenv_root "/root/.pyenv")
  endif()

  if(QORVIX_INTERPRETER_ROOT)
    message(STATUS "Debian testing's interpreters: ${QORVIX_INTERPRETER_ROOT}")
  else()
    message(STATUS "Debian testing's interpreters: not available: ${QORVIX_INTERPRETER_ROOT_WHY_NOT}")
  endif()

  foreach(_version IN LISTS ${versions})
    string(REPLACE "." "" _vv "${_version}")
    unset(QORVIX_PY${_vv}_EXE)
    set(QORVIX_PY${_vv}_OTHERS "")
    set(QORVIX_PY${_vv}_WHY_NOT "")
    set(_passed_over "")
    set(_fallback "")
    foreach(_info IN LISTS _explicit_info)
      if(_info MATCHES "^${_version}\\|" AND NOT QORVIX_PY${_vv}_EXE)
        qorvix_record_interpreter(${_version} "${_info}" "named in ${_explicit_from}")
      endif()
    endforeach()
    qorvix_interpreter_candidates(${_version} "${_pyenv_root}" _candidates)
    foreach(_candidate IN LISTS _candidates)
      string(REPLACE "|" ";" _candidate "${_candidate}")
      list(GET _candidate 0 _how)
      list(GET _candidate 1 _exe)
      qorvix_probe_interpreter("${_exe}" _info)
      if(NOT _info MATCHES "^${_version}\\|")
        continue()
      endif()
      string(REPLACE "|" ";" _fields "${_info}")
      list(GET _fields 4 _real)
      if(_real STREQUAL "${QORVIX_PY${_vv}_EXE}" OR "${_real}" IN_LIST QORVIX_PY${_vv}_OTHERS)
        continue()
      endif()
      qorvix_interposable(${_version} "${_info}" _interposable)
      if(NOT QORVIX_PY${_vv}_EXE AND _interposable)
        if(_how STREQUAL "${_qorvix_root_label}")
          set(_why "${_how}; its launcher starts it from libpython")
        else()
          set(_why "${_how}; its C API is in a shared libpython")
        endif()
        if(_passed_over)
          list(JOIN _passed_over "; " _passed)
          string(APPEND _why "; passed over: ${_passed}")
        endif()
        qorvix_record_interpreter(${_version} "${_info}" "${_why}")
        continue()
      endif()
      if(NOT QORVIX_PY${_vv}_EXE)
        list(APPEND _passed_over "${_real} (${_how}: its C API is in the executable, not in a shared libpython)")
        if(NOT _fallback)
          set(_fallback "${_info}")
          set(_fallback_how "${_how}")
        endif()
      endif()
      list(APPEND QORVIX_PY${_vv}_OTHERS "${_real}")
    endforeach()
    if(NOT QORVIX_PY${_vv}_EXE AND _fallback)
      # Nothing better: the build is the same, but the tests that preload the fault
      # injector cannot run in it and are reported as skipped.
      string(REPLACE "|" ";" _fields "${_fallback}")
      list(GET _fields 4 _real)
      list(REMOVE_ITEM QORVIX_PY${_vv}_OTHERS "${_real}")
      qorvix_record_interpreter(
        ${_version}
        "${_fallback}"
        "${_fallback_how}; no candidate has its C API in a shared libpython, so the tests that preload the fault injector skip"
      )
    endif()
    if(NOT QORVIX_PY${_vv}_EXE)
      qorvix_interpreter_fix(${_version} QORVIX_PY${_vv}_WHY_NOT)
    endif()
  endforeach()
endmacro()
