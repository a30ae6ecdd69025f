# The interpreters the build is told to use, in this order:
#   QORVIX_PYTHON_EXECUTABLES (-D), a CMake list whose every entry is one interpreter path
#     taken whole, blanks and ':' included (what a program that holds the paths passes: the
#     build backend);
#   QORVIX_PYTHONS, the environment variable of that name whenever it is set (read at every
#     configure, so it wins over the cache), else the cache variable (-D): interpreter paths
#     separated by ';', ':' or blanks, for typing.
# Any entry may be written as 3.X=/path. Discovery itself, of these and of every other
# candidate (pyenv's, the root's, PATH's, Debian's), is the planner's
# (tools/qorvix_tools/plan/discovery.py, run by cmake/plan.cmake), which refuses a wrong one.
#
# qorvix_named_interpreters() sets _explicit (the entries, a list) and _explicit_from (where
# they come from, for messages).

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

macro(qorvix_named_interpreters)
  if(DEFINED ENV{QORVIX_PYTHONS})
    set(_typed "$ENV{QORVIX_PYTHONS}")
    set(_explicit_from "the environment variable QORVIX_PYTHONS")
  else()
    set(_typed "${QORVIX_PYTHONS}")
    set(_explicit_from "the cache variable QORVIX_PYTHONS")
  endif()
  string(REGEX REPLACE "[:; \t]+" ";" _typed "${_typed}")
  set(_explicit "")
  foreach(_entry IN LISTS QORVIX_PYTHON_EXECUTABLES)
    if(NOT _entry STREQUAL "")
      list(APPEND _explicit "${_entry}")
    endif()
  endforeach()
  if(_explicit)
    if(_typed)
      set(_explicit_from "the cache variable QORVIX_PYTHON_EXECUTABLES and ${_explicit_from}")
    else()
      set(_explicit_from "the cache variable QORVIX_PYTHON_EXECUTABLES")
    endif()
  endif()
  list(APPEND _explicit ${_typed})
endmacro()
