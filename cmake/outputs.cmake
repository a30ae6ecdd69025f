# Where the deliverables and their debug files go, and the tool that splits the debug
# information off.

# Deliverables land in <QORVIX_OUTPUT_ROOT>/qorvix_nelt; by default the package folder of
# this checkout, so that `python3.X -c "import qorvix_nelt.test_qorvix"` works from its root.
set(QORVIX_OUTPUT_ROOT "${PROJECT_SOURCE_DIR}" CACHE PATH
                                                     "Folder that receives the package folder with the deliverables")
set(QORVIX_PACKAGE_DIR "${QORVIX_OUTPUT_ROOT}/${QORVIX_PACKAGE}")
# The deliverables ship without debug information; it is kept here, one file per deliverable
# (named after it, and under .build-id/ for gdb), and goes into no wheel.
set(QORVIX_DEBUG_DIR "${QORVIX_OUTPUT_ROOT}/debug")
set(QORVIX_SPLIT_DEBUG "${PROJECT_SOURCE_DIR}/tools/split_debug.py")
set(QORVIX_SPLIT_DEBUG_INPUTS "${QORVIX_SPLIT_DEBUG}" "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/binary/elf.py")
if(NOT QORVIX_OUTPUT_ROOT STREQUAL PROJECT_SOURCE_DIR)
  file(MAKE_DIRECTORY "${QORVIX_PACKAGE_DIR}")
  file(COPY "${PROJECT_SOURCE_DIR}/${QORVIX_PACKAGE}/__init__.py" DESTINATION "${QORVIX_PACKAGE_DIR}")
endif()
