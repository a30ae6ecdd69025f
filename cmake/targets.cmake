# Which rows of the target table (QORVIX_ALL_TARGETS, cmake/tables.cmake) this configure
# builds: every one, or those a narrowing setting names (_qorvix_only, cmake/narrowing.cmake,
# which the planner is given; an id no row has stops the configure step here, listing the
# ids); the plan's target records say which are built, missing or left out
# (cmake/deliverables.cmake).

foreach(_id IN LISTS _qorvix_only)
  if(NOT _id IN_LIST QORVIX_ALL_TARGETS)
    string(JOIN ", " _ids ${QORVIX_ALL_TARGETS})
    set(_preset "")
    if(DEFINED ENV{QORVIX_ONLY_TARGETS})
      # A preset prints its own (empty) cache value after this error; the environment wins over it.
      set(_preset " (the environment variable wins over the cache variable a preset empties)")
    endif()
    message(
      FATAL_ERROR "${QORVIX_ONLY_TARGETS_FROM} names ${_id}, which is no row of ${QORVIX_TARGET_TABLE}${_preset}. "
                  "The target ids are: ${_ids}")
  endif()
endforeach()
