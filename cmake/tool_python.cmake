# The interpreter the build's own Python tools (the table reader, import definitions, wheels,
# inspection) run on: Debian's python3, which has pefile, pyelftools and packaging; the
# interpreters under test never do.

find_program(QORVIX_TOOL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QORVIX_TOOL_PYTHON)
  find_program(QORVIX_TOOL_PYTHON NAMES python3 REQUIRED)
endif()
# The modules every build runs: the ELF reader (debug split, wheel checks), the reader of
# wheel names and tags (wheel checks) and the PE reader (the wheel packer imports it); only
# those missing are named.
execute_process(
  COMMAND "${QORVIX_TOOL_PYTHON}" -m qorvix_tools.third_party elftools packaging pefile
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _lacking
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${_lacking}")
endif()
