# The interpreter the build's own Python tools (the table reader, import definitions, wheels,
# inspection) run on: Debian's python3, which has pefile, pyelftools and wheel; the
# interpreters under test never do.

find_program(QORVIX_TOOL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QORVIX_TOOL_PYTHON)
  find_program(QORVIX_TOOL_PYTHON NAMES python3 REQUIRED)
endif()
# The modules every build runs: the ELF reader (debug split, wheel checks) and the wheel writer.
execute_process(COMMAND "${QORVIX_TOOL_PYTHON}" -c "import elftools, wheel"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${QORVIX_TOOL_PYTHON} cannot import elftools and wheel, which the build runs: "
                      "apt-get install -y python3-pyelftools python3-wheel")
endif()
