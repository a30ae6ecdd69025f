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
set(QORVIX_SPLIT_DEBUG_INPUTS
    "${QORVIX_SPLIT_DEBUG}" "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/binary/elf.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/binary/pe.py"
    "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/packaging/atomic.py")
if(NOT QORVIX_OUTPUT_ROOT STREQUAL PROJECT_SOURCE_DIR)
  file(MAKE_DIRECTORY "${QORVIX_PACKAGE_DIR}")
  file(COPY "${PROJECT_SOURCE_DIR}/${QORVIX_PACKAGE}/__init__.py" DESTINATION "${QORVIX_PACKAGE_DIR}")
endif()

# Makes LIBRARY, the shipped file, and its debug file from LINKED, the linker's output that
# nothing else writes, with OBJCOPY. TARGET, a new target of the default build, stands for
# LIBRARY; DEPENDS names the target that links LINKED, if any. It runs at every build:
# tools/split_debug.py leaves outputs that hold the right bytes untouched (what depends on
# them is then not made again) and makes any other again, such as a debug file left by
# another link.
function(qorvix_add_debug_split target linked library objcopy)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "DEPENDS")
  get_filename_component(name "${library}" NAME)
  add_custom_target(
    ${target} ALL
    COMMAND "${QORVIX_TOOL_PYTHON}" "${QORVIX_SPLIT_DEBUG}" --objcopy "${objcopy}" --debug-dir "${QORVIX_DEBUG_DIR}"
            --output "${library}" "${linked}"
    BYPRODUCTS "${library}" "${QORVIX_DEBUG_DIR}/${name}.debug"
    DEPENDS "${linked}" ${QORVIX_SPLIT_DEBUG_INPUTS}
    COMMENT "Moving the debug information of ${name} to ${QORVIX_DEBUG_DIR}"
    VERBATIM)
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
endfunction()
