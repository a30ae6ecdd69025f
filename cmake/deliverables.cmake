# Defines one deliverable per target this configure builds, by its platform's rules
# (cmake/linux.cmake, cmake/windows.cmake), and stops the configure step when one cannot be
# built, naming each with the reason and what supplies it.

set(QORVIX_BUILT_DELIVERABLES "")
set(QORVIX_MISSING_TARGETS "")
foreach(_id IN LISTS QORVIX_TARGETS)
  set(_platform "${QORVIX_TARGET_${_id}_PLATFORM}")
  if(_platform STREQUAL "linux")
    qorvix_add_linux_deliverable(${_id})
  elseif(_platform STREQUAL "windows")
    qorvix_add_windows_deliverable(${_id})
  else()
    list(APPEND QORVIX_MISSING_TARGETS "${_id}: no build support for platform ${_platform}")
  endif()
endforeach()

add_custom_target(deliverables ALL DEPENDS ${QORVIX_BUILT_DELIVERABLES})

# A target that cannot be built stops the configure step, but one whose version a build
# narrowed by QORVIX_PYTHONS does not name and finds nowhere else: that one is left out.
set(_named_versions "")
foreach(_info IN LISTS _explicit_info)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _named "${_info}")
  list(APPEND _named_versions "${_named}")
endforeach()
set(_cannot "")
foreach(_entry IN LISTS QORVIX_MISSING_TARGETS)
  string(REGEX MATCH "^[a-z]+-([0-9.]+):" _id "${_entry}")
  string(REPLACE "." "" _vv "${CMAKE_MATCH_1}")
  if(_named_versions AND NOT QORVIX_REQUIRE_ALL_TARGETS AND NOT QORVIX_PY${_vv}_EXE AND NOT CMAKE_MATCH_1 IN_LIST
                                                                                        _named_versions)
    list(
      APPEND QORVIX_LEFT_OUT_TARGETS
      "${CMAKE_MATCH_0} left out: ${_explicit_from} does not name CPython ${CMAKE_MATCH_1}, and none is found elsewhere"
    )
  else()
    list(APPEND _cannot "${_entry}")
  endif()
endforeach()
set(QORVIX_MISSING_TARGETS "${_cannot}")
if(QORVIX_MISSING_TARGETS)
  list(LENGTH QORVIX_MISSING_TARGETS _count)
  list(LENGTH QORVIX_ALL_TARGETS _all)
  list(JOIN QORVIX_MISSING_TARGETS "\n  " _missing)
  message(
    FATAL_ERROR
      "${_count} of the ${_all} targets cannot be built here, each with the reason and "
      "what supplies it:\n  ${_missing}\n" "(a narrower build names what it wants: QORVIX_ONLY_TARGETS=linux-3.12 or "
      "QORVIX_PYTHONS=/path/to/python3.X)")
endif()
