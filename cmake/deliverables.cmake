# Executes the plan's target records (cmake/plan.cmake): each one the plan builds is defined
# by its platform's one rule (cmake/linux.cmake, whatever the architecture; cmake/windows.cmake);
# each one a narrowing setting leaves out is reported in the summary (QORVIX_LEFT_OUT_TARGETS);
# and any the plan finds missing stops the configure step, each named with the plan's reason
# and fix.

set(QORVIX_BUILT_DELIVERABLES "")
set(QORVIX_LEFT_OUT_TARGETS "")
set(_missing_targets "")
# Left out by QORVIX_ONLY_TARGETS first, then those a build narrowed by QORVIX_PYTHONS leaves out.
set(_left_out_by_pythons "")
foreach(_id IN LISTS QORVIX_ALL_TARGETS)
  qorvix_plan_get(_state targets "${_id}" status state)
  qorvix_plan_get(_platform targets "${_id}" platform)
  if(_state STREQUAL "built")
    if(_platform STREQUAL "windows")
      qorvix_add_windows_deliverable(${_id})
    else()
      qorvix_add_linux_deliverable(${_id})
    endif()
  elseif(_state STREQUAL "left-out")
    qorvix_plan_get(_reason targets "${_id}" status reason)
    if(_reason MATCHES "^left out ")
      list(APPEND QORVIX_LEFT_OUT_TARGETS "${_id}: ${_reason}")
    else()
      list(APPEND _left_out_by_pythons "${_id} left out: ${_reason}")
    endif()
  else()
    qorvix_plan_missing_text(${_id} _text)
    list(APPEND _missing_targets "${_id}: ${_text}")
  endif()
endforeach()
list(APPEND QORVIX_LEFT_OUT_TARGETS ${_left_out_by_pythons})

add_custom_target(deliverables ALL DEPENDS ${QORVIX_BUILT_DELIVERABLES})

if(_missing_targets)
  list(LENGTH _missing_targets _count)
  list(LENGTH QORVIX_ALL_TARGETS _all)
  list(JOIN _missing_targets "\n  " _missing)
  # A build already narrowed to its targets gets no advice to narrow it.
  set(_narrower "(a narrower build names what it wants: QORVIX_ONLY_TARGETS=linux-3.12 or "
                "QORVIX_PYTHONS=/path/to/python3.X)")
  if(_qorvix_only)
    set(_narrower "")
  endif()
  message(FATAL_ERROR "${_count} of the ${_all} targets cannot be built here, each with the reason and "
                      "what supplies it:\n  ${_missing}\n" ${_narrower})
endif()
