# Finds one CPython interpreter per target version, in this order:
#   1. QORVIX_PYTHONS (cache variable, else the environment variable of that name):
#      a list of interpreter paths, separated by ';', ':' or blanks; each is asked its version;
#   2. python3.X on PATH, if it really runs and reports 3.X (pyenv shims often do not);
#   3. pyenv's versions folder ($PYENV_ROOT, else ~/.pyenv), highest micro version first.
# For each version VV (37 ... 315) it sets QORVIX_PY<VV>_EXE, _INCLUDE, _EXT_SUFFIX and _LIBRARY.

set(QORVIX_PYTHONS "$ENV{QORVIX_PYTHONS}" CACHE STRING
    "Interpreters to build for, tried before PATH and pyenv (';', ':' or blank separated)")

set(_qorvix_probe [=[
import sys, sysconfig, os
v = sysconfig.get_config_var
lib = os.path.join(v("LIBDIR") or "", v("LDLIBRARY") or "")
print("%d.%d|%s|%s|%s|%s" % (sys.version_info[0], sys.version_info[1],
      sysconfig.get_paths()["include"], v("EXT_SUFFIX"), lib, sys.executable))
]=])

# Asks an interpreter about itself; sets OUT_VAR to "major.minor|include|suffix|lib|exe" or "".
function(qorvix_probe_interpreter exe out_var)
  execute_process(COMMAND "${exe}" -S -c "${_qorvix_probe}"
                  OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE rc TIMEOUT 30
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9]+\\.[0-9]+\\|")
    set(${out_var} "${out}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

function(qorvix_record_interpreter version info how)
  string(REPLACE "." "" vv "${version}")
  string(REPLACE "|" ";" fields "${info}")
  list(GET fields 1 include)
  list(GET fields 2 suffix)
  list(GET fields 3 library)
  list(GET fields 4 exe)
  set(QORVIX_PY${vv}_EXE "${exe}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_INCLUDE "${include}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_EXT_SUFFIX "${suffix}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_LIBRARY "${library}" PARENT_SCOPE)
  set(QORVIX_PY${vv}_FOUND_BY "${how}" PARENT_SCOPE)
endfunction()

# Sets QORVIX_PY<VV>_* for every version in the list VERSIONS that can be found.
macro(qorvix_find_interpreters versions)
  set(_explicit "${QORVIX_PYTHONS}")
  string(REGEX REPLACE "[:; \t]+" ";" _explicit "${_explicit}")
  set(_explicit_info "")
  foreach(_exe IN LISTS _explicit)
    if(_exe STREQUAL "")
      continue()
    endif()
    qorvix_probe_interpreter("${_exe}" _info)
    if(_info STREQUAL "")
      message(WARNING "QORVIX_PYTHONS names '${_exe}', which does not run as a Python interpreter")
    else()
      list(APPEND _explicit_info "${_info}")
    endif()
  endforeach()

  if(DEFINED ENV{PYENV_ROOT})
    set(_pyenv_root "$ENV{PYENV_ROOT}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(_pyenv_root "$ENV{HOME}/.pyenv")
  else()
    # A job started without HOME (some CI runners) still finds root's pyenv.
    set(_pyenv_root "/root/.pyenv")
  endif()

  foreach(_version IN LISTS ${versions})
    string(REPLACE "." "" _vv "${_version}")
    unset(QORVIX_PY${_vv}_EXE)
    foreach(_info IN LISTS _explicit_info)
      if(_info MATCHES "^${_version}\\|" AND NOT QORVIX_PY${_vv}_EXE)
        qorvix_record_interpreter(${_version} "${_info}" "QORVIX_PYTHONS")
      endif()
    endforeach()
    if(NOT QORVIX_PY${_vv}_EXE)
      find_program(_on_path NAMES python${_version} NO_CACHE NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
      if(_on_path)
        qorvix_probe_interpreter("${_on_path}" _info)
        if(_info MATCHES "^${_version}\\|")
          qorvix_record_interpreter(${_version} "${_info}" "PATH")
        endif()
      endif()
      unset(_on_path)
    endif()
    if(NOT QORVIX_PY${_vv}_EXE)
      file(GLOB _candidates "${_pyenv_root}/versions/${_version}.*/bin/python${_version}")
      list(SORT _candidates COMPARE NATURAL ORDER DESCENDING)
      foreach(_exe IN LISTS _candidates)
        if(NOT QORVIX_PY${_vv}_EXE)
          qorvix_probe_interpreter("${_exe}" _info)
          if(_info MATCHES "^${_version}\\|")
            qorvix_record_interpreter(${_version} "${_info}" "pyenv")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endmacro()
