# How a test that needs something missing here is reported: skipped, with the reason, through
# CTest's own mechanism. With QORVIX_NO_SKIPS (the CI preset) every such skip is a failure.
option(QORVIX_NO_SKIPS "A test that would be skipped for something missing fails instead" OFF)

# Exit status of a test program that finds something it needs missing; it prints why first.
set(QORVIX_SKIP_STATUS 77)

# Lets the named tests end as skipped when they exit with QORVIX_SKIP_STATUS.
function(qorvix_allow_skip)
  if(NOT QORVIX_NO_SKIPS)
    set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE ${QORVIX_SKIP_STATUS})
  endif()
endfunction()

# A test that cannot even be set up here: it stands in the list, skipped with the reason.
function(qorvix_add_unavailable_test name reason)
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "SKIPPED: ${reason}")
  if(QORVIX_NO_SKIPS)
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "^SKIPPED: ")
  else()
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^SKIPPED: ")
  endif()
endfunction()
