# The interpreters the build is told to use: QORVIX_PYTHONS, the environment variable of that
# name whenever it is set (read at every configure, so it wins over the cache), else the
# cache variable (-D): a list of interpreter paths, separated by ';', ':' or blanks, each
# optionally written as 3.X=/path. Discovery itself, of these and of every other candidate
# (pyenv's, the root's, PATH's, Debian's), is the planner's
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

macro(qorvix_named_interpreters)
  if(DEFINED ENV{QORVIX_PYTHONS})
    set(_explicit "$ENV{QORVIX_PYTHONS}")
    set(_explicit_from "the environment variable QORVIX_PYTHONS")
  else()
    set(_explicit "${QORVIX_PYTHONS}")
    set(_explicit_from "the cache variable QORVIX_PYTHONS")
  endif()
  string(REGEX REPLACE "[:; \t]+" ";" _explicit "${_explicit}")
endmacro()
