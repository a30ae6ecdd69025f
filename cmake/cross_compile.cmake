# Compiling one source with a toolchain record's compiler, for the deliverables
# (cmake/windows.cmake, cmake/linux_library.cmake) and the other architectures' test programs.

# Compiles SOURCE with the cross compiler DRIVER into OBJECT; header dependencies are
# tracked through a depfile.
function(qorvix_cross_compile driver source object)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "FLAGS;DEPENDS")
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${driver}" ${arg_FLAGS} -MD -MF "${object}.d" -c "${source}" -o "${object}"
    DEPENDS "${source}" ${arg_DEPENDS}
    DEPFILE "${object}.d"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Cross-compiling ${object}"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
