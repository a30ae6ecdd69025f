# The output folders hold what this build makes and nothing else: files an earlier configure
# made for targets this one does not build are removed now (tools/prune_outputs.py).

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
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "tools/prune_outputs.py failed (${_rc})")
endif()
