# The settings that narrow a build to some targets, resolved once for every step that reads
# them (the interpreter roots a build needs, the targets it defines, the plan): _qorvix_only,
# the ids wanted (empty: every row of the target table), QORVIX_ONLY_TARGETS_FROM, where they
# come from, and QORVIX_REQUIRE_ALL_TARGETS.

# Narrowing the build to some targets: the environment variable QORVIX_ONLY_TARGETS whenever
# it is set, else the cache variable, which the presets empty at every configure, so that a
# narrowing given once does not stay in force unnoticed.
set(QORVIX_ONLY_TARGETS ""
    CACHE STRING "Targets to define, e.g. linux-3.12 (';' or blank separated); empty for every row of the target table")
if(DEFINED ENV{QORVIX_ONLY_TARGETS})
  set(QORVIX_ONLY_TARGETS_FROM "the environment variable QORVIX_ONLY_TARGETS")
  string(REGEX REPLACE "[; \t]+" ";" _qorvix_only "$ENV{QORVIX_ONLY_TARGETS}")
else()
  set(QORVIX_ONLY_TARGETS_FROM "the cache variable QORVIX_ONLY_TARGETS")
  string(REGEX REPLACE "[; \t]+" ";" _qorvix_only "${QORVIX_ONLY_TARGETS}")
endif()
list(REMOVE_ITEM _qorvix_only "")
# A build narrowed by QORVIX_PYTHONS may skip the versions it does not name; this makes
# even that an error (the ci preset).
option(QORVIX_REQUIRE_ALL_TARGETS
       "Fail the configure step also when a build narrowed by QORVIX_PYTHONS lacks a version it does not name" OFF)
