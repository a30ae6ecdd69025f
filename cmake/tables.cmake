# The tables, read once: tools/write_cmake_tables.py checks every row of the project's
# tables (and of the interpreter root's table, when there is a root) and writes what the
# build needs of them into one CMake file, included here. CMake itself parses no table; a
# bad row stops the configure step with the reader's message, naming the file and line.
#
# Sets the tables' paths (QORVIX_TARGET_TABLE, QORVIX_NAMES_TABLE, QORVIX_BUILD_OPTIONS_TABLE,
# QORVIX_TEXT_TABLE, QORVIX_FAILURE_POINT_TABLE); QORVIX_PACKAGE, QORVIX_MODULE_SHORT_NAME;
# QORVIX_PROJECT_VERSION, QORVIX_SDIST_NAME; QORVIX_ALL_TARGETS (ids like linux-3.7, in table
# order; each one's facts come from its plan record, cmake/plan.cmake);
# QORVIX_BUILD_OPTION_SETS and per set QORVIX_BUILD_OPTIONS_<set>; QORVIX_ARCHITECTURES and
# QORVIX_HOST_ARCHITECTURE. The interpreter roots' tables, the x86-64 one's and the other
# architectures', are checked here and read into the plan's interpreter records
# (cmake/plan.cmake).

set(QORVIX_TABLES_FILE "${PROJECT_BINARY_DIR}/qorvix_tables.cmake")
set(_reader_args --output "${QORVIX_TABLES_FILE}")
if(QORVIX_INTERPRETER_ROOT)
  list(APPEND _reader_args --interpreter-root "${QORVIX_INTERPRETER_ROOT}")
endif()
foreach(_foreign IN LISTS QORVIX_FOREIGN_INTERPRETER_ROOTS)
  list(APPEND _reader_args --foreign-root "${_foreign}")
endforeach()
execute_process(COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/write_cmake_tables.py" ${_reader_args}
                RESULT_VARIABLE _rc ERROR_VARIABLE _why ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the tables cannot be read: ${_why}")
endif()
include("${QORVIX_TABLES_FILE}")
# A change to a table or to the reader runs the configure step, and so the reader, again.
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QORVIX_TABLE_FILES}
                                                               ${QORVIX_TABLE_READER_FILES})
