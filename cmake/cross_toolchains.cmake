# The toolchain of every platform and architecture is a toolchain record of the plan
# (tools/qorvix_tools/plan/toolchains.py reads cmake/toolchains/<platform>-<architecture>.cmake,
# looks its tools up and reports a missing one with its package, from tools/setup.sh's
# table; the x86-64 Linux record names this build's own compilers). Every rule reads the
# record it needs by name (qorvix_plan_toolchain, cmake/plan.cmake); this only reports, at
# configure time, each record that misses a tool.

qorvix_plan_get(_toolchain_names toolchains)
foreach(_name IN LISTS _toolchain_names)
  qorvix_plan_toolchain(${_name} _toolchain_)
  if(_toolchain_MISSING STREQUAL "")
    continue()
  endif()
  if(_toolchain_PLATFORM STREQUAL "windows")
    message(STATUS "Windows cross toolchain: ${_toolchain_MISSING}")
  else()
    message(STATUS "Linux ${_name} cross toolchain: ${_toolchain_MISSING}")
  endif()
endforeach()
