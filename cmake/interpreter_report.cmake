# Reports the interpreter the plan chose for each interpreter version of the targets
# (cmake/plan.cmake), or why none is.

message(STATUS "Interpreters for the targets:")
foreach(_version IN LISTS QORVIX_PLAN_VERSIONS)
  qorvix_plan_choice(${_version} _choice_)
  if(_choice_EXE)
    message(STATUS "  CPython ${_version}: ${_choice_EXE} (${_choice_MICRO}; ${_choice_FOUND_BY})")
  else()
    message(STATUS "  CPython ${_version}: NOT FOUND - ${_choice_WHY_NOT}")
  endif()
endforeach()
