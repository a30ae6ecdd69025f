# Defines one deliverable per target this configure builds, by its platform's rules
# (cmake/linux.cmake, cmake/linux_cross.cmake, cmake/windows.cmake), and stops the configure step when one cannot be
# built, naming each with the reason and what supplies it.

set(QORVIX_BUILT_DELIVERABLES "")
set(QORVIX_MISSING_TARGETS "")
foreach(_id IN LISTS QORVIX_TARGETS)
  set(_platform "${QORVIX_TARGET_${_id}_PLATFORM}")
  if(_platform STREQUAL "linux" AND QORVIX_TARGET_${_id}_ARCH STREQUAL QORVIX_HOST_ARCHITECTURE)
    qorvix_add_linux_deliverable(${_id})
  elseif(_platform STREQUAL "linux")
    qorvix_add_linux_cross_deliverable(${_id})
  elseif(_platform STREQUAL "windows")
    qorvix_add_windows_deliverable(${_id})
  else()
    list(APPEND QORVIX_MISSING_TARGETS "${_id}: no build support for platform ${_platform}")
  endif()
endforeach()

add_custom_target(deliverables ALL DEPENDS ${QORVIX_BUILT_DELIVERABLES})

# A target that cannot be built stops the configure step, but one whose version a build
# narrowed by QORVIX_PYTHONS does not name and finds nowhere else: that one is left out.
set(_named_versions "${QORVIX_PLAN_NAMED_VERSIONS}")
set(_cannot "")
foreach(_entry IN LISTS QORVIX_MISSING_TARGETS)
  # An entry starts with its target id, whose version comes last (linux-3.12, linux-i686-3.12).
  string(REGEX MATCH "^[^:]*-([0-9]+\\.[0-9]+):" _id "${_entry}")
  set(_version "${CMAKE_MATCH_1}")
  string(REPLACE "." "" _vv "${_version}")
  if(_named_versions AND NOT QORVIX_REQUIRE_ALL_TARGETS AND NOT QORVIX_PY${_vv}_EXE AND NOT _version IN_LIST
                                                                                        _named_versions)
    list(APPEND QORVIX_LEFT_OUT_TARGETS
         "${_id} left out: ${_explicit_from} does not name CPython ${_version}, and none is found elsewhere")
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
