# The module's tables (module/*.tsv) become headers in the build tree, written at build time
# by tools/write_contract_headers.py into QORVIX_GENERATED_INCLUDE_DIR (cmake/sources.cmake).

set(QORVIX_CONTRACT_HEADERS "${QORVIX_GENERATED_INCLUDE_DIR}/module/failure_points.h"
                            "${QORVIX_GENERATED_INCLUDE_DIR}/module/texts.h")
add_custom_command(
  OUTPUT ${QORVIX_CONTRACT_HEADERS}
  COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/write_contract_headers.py"
          "${QORVIX_GENERATED_INCLUDE_DIR}"
  DEPENDS "${QORVIX_FAILURE_POINT_TABLE}" "${QORVIX_TEXT_TABLE}" "${PROJECT_SOURCE_DIR}/tools/write_contract_headers.py"
          "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/contract.py"
  COMMENT "Writing the headers of the module's tables"
  VERBATIM)
