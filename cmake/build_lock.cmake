# One build at a time over this build's outputs: the first step of every target takes the
# lock of the output folders (tools/qorvix_tools/packaging/build_lock.py), so that a second
# build of the same tree, or of another build folder writing the same outputs, waits for the
# first to end instead of writing the same files beside it. The lock lives with the debug
# files, in the output root's folder that git ignores.

set(QORVIX_BUILD_LOCK_FILE "${QORVIX_DEBUG_DIR}/.build.lock")
add_custom_target(
  qorvix_build_lock
  COMMAND "${QORVIX_TOOL_PYTHON}" -m qorvix_tools.packaging.build_lock --lock-file "${QORVIX_BUILD_LOCK_FILE}"
          --build-tool "${CMAKE_MAKE_PROGRAM}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
  COMMENT "Taking the build lock of ${QORVIX_OUTPUT_ROOT}"
  # Its word on a build it waits for reaches the terminal at once.
  USES_TERMINAL VERBATIM)

# Every target of DIRECTORY and the folders below it.
function(_qorvix_targets_below directory out_var)
  get_property(found DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(below DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS below)
    _qorvix_targets_below("${subdirectory}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Makes every target defined so far wait for the lock; called once, after the last one.
function(qorvix_guard_targets_with_build_lock)
  _qorvix_targets_below("${PROJECT_SOURCE_DIR}" all)
  foreach(target IN LISTS all)
    get_target_property(imported ${target} IMPORTED)
    if(NOT target STREQUAL "qorvix_build_lock" AND NOT imported)
      add_dependencies(${target} qorvix_build_lock)
    endif()
  endforeach()
endfunction()
