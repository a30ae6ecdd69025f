# Reports the interpreter the plan chose for each target version (cmake/plan.cmake), or
# why none is.

message(STATUS "Interpreters for the targets:")
foreach(_version IN LISTS QORVIX_VERSIONS)
  string(REPLACE "." "" _vv "${_version}")
  if(QORVIX_PY${_vv}_EXE)
    message(
      STATUS "  CPython ${_version}: ${QORVIX_PY${_vv}_EXE} (${QORVIX_PY${_vv}_MICRO}; ${QORVIX_PY${_vv}_FOUND_BY})")
  else()
    message(STATUS "  CPython ${_version}: NOT FOUND - ${QORVIX_PY${_vv}_WHY_NOT}")
  endif()
endforeach()
