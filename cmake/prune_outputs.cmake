# The output folders hold what the full build makes and nothing else: files an earlier
# configure made for targets that no row of the table makes any more are removed now
# (tools/prune_outputs.py), each named in the configure output. A narrowed build
# (QORVIX_ONLY_TARGETS, or QORVIX_PYTHONS leaving versions out) removes nothing: the outputs of
# the targets it leaves out stay as the last build of them left them.

if(QORVIX_LEFT_OUT_TARGETS)
  message(STATUS "Outputs kept: this build is narrowed, so the files of the targets it leaves out stay in "
                 "${QORVIX_PACKAGE_DIR}, ${QORVIX_DEBUG_DIR} and ${QORVIX_DIST_DIR}; only a full build removes "
                 "those that no target makes")
  return()
endif()
set(_qorvix_kept ${QORVIX_WHEELS} "${QORVIX_SDIST}")
foreach(_id IN LISTS QORVIX_BUILT_TARGET_IDS)
  get_filename_component(_name "${QORVIX_TARGET_${_id}_PATH}" NAME)
  list(APPEND _qorvix_kept "${QORVIX_TARGET_${_id}_PATH}" "${QORVIX_DEBUG_DIR}/${_name}.debug")
endforeach()
execute_process(
  COMMAND
    "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/prune_outputs.py" --package-dir "${QORVIX_PACKAGE_DIR}"
    --debug-dir "${QORVIX_DEBUG_DIR}" --dist-dir "${QORVIX_DIST_DIR}" --module "${QORVIX_MODULE_SHORT_NAME}" --package
    "${QORVIX_PACKAGE}" ${_qorvix_kept}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _removed
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "tools/prune_outputs.py failed (${_rc})")
endif()
if(_removed)
  string(REPLACE "\n" ";" _removed "${_removed}")
  list(LENGTH _removed _count)
  list(JOIN _removed "\n  " _lines)
  message(STATUS "Pruned ${_count} files of an earlier build that no target of this one makes:\n  ${_lines}")
endif()
