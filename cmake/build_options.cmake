# The deliverables' compiler and linker options, one set of targets/build_options.tsv at a
# time, as the table reader wrote them (QORVIX_BUILD_OPTIONS_<set>, cmake/tables.cmake).

# qorvix_build_options(<set> <variable>): the options of that set, in table order, with
# @PROJECT_SOURCE_DIR@ and @PROJECT_BINARY_DIR@ filled in.
function(qorvix_build_options set variable)
  if(NOT set IN_LIST QORVIX_BUILD_OPTION_SETS)
    message(FATAL_ERROR "${QORVIX_BUILD_OPTIONS_TABLE} has no options of the set '${set}'")
  endif()
  string(CONFIGURE "${QORVIX_BUILD_OPTIONS_${set}}" options @ONLY)
  set(${variable} "${options}" PARENT_SCOPE)
endfunction()

qorvix_build_options(common-compile QORVIX_COMMON_CXX_FLAGS)
