# cmake -DPROGRAM=... -DRUN_PREFIX=... -DHOME=... -DPREFIX=... -DLABELS=... -DOUTPUT=... -P list_unit_tests.cmake
# Lists the GoogleTest tests of PROGRAM (run through RUN_PREFIX, a list, empty for none) and
# writes OUTPUT, a CTest file with one test per GoogleTest test, named PREFIX<Suite>.<Test>,
# each run alone with PYTHONHOME=HOME and the LABELS.

execute_process(
  COMMAND ${RUN_PREFIX} "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

set(command "")
foreach(word IN LISTS RUN_PREFIX ITEMS "${PROGRAM}")
  string(APPEND command " [==[${word}]==]")
endforeach()
set(text "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "Suite." starts a suite; "  Test" (with a comment after "#" for parameters) is a test.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND suite)
    set(name "${suite}.${CMAKE_MATCH_1}")
    string(APPEND text "add_test([==[${PREFIX}${name}]==]${command} [==[--gtest_filter=${name}]==])\n"
           "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES ENVIRONMENT [==[PYTHONHOME=${HOME}]==] "
           "LABELS [==[${LABELS}]==] TIMEOUT 120)\n")
  endif()
endforeach()
if(text STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} lists no tests:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${text}")
