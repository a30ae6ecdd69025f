# One wheel per built deliverable, written to <QORVIX_OUTPUT_ROOT>/dist by the default build.
# Per target there is also wheel_<stem> (wheel_linux_py312, wheel_linux_aarch64_py312), so a
# single wheel can be asked for.

set(QORVIX_DIST_DIR "${QORVIX_OUTPUT_ROOT}/dist")

# Each wheel's file name is the packer's own, from the target's plan record. What else a wheel depends on, the packer's modules and the tables and
# files it reads, the packer itself writes into the step's depfile as it packs.

# Every member carries the last commit's time, so a new commit repacks the wheels.
set(QORVIX_SOURCE_DATE_FILE "${PROJECT_BINARY_DIR}/source_date_epoch")
add_custom_target(
  qorvix_source_date
  COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/make_wheels.py" epoch --output
          "${QORVIX_SOURCE_DATE_FILE}"
  BYPRODUCTS "${QORVIX_SOURCE_DATE_FILE}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  VERBATIM)

set(QORVIX_WHEELS "")
foreach(_id IN LISTS QORVIX_BUILT_TARGET_IDS)
  set(_deliverable "${QORVIX_TARGET_${_id}_CMAKE_TARGET}")
  qorvix_plan_get(_wheel_name targets "${_id}" wheel)
  qorvix_plan_get(_stem targets "${_id}" stem)
  set(_wheel "${QORVIX_DIST_DIR}/${_wheel_name}")
  set(_library "${QORVIX_TARGET_${_id}_PATH}")
  set(_depfile "${PROJECT_BINARY_DIR}/wheel_steps/${_id}.d")
  get_target_property(_type ${_deliverable} TYPE)
  if(_type STREQUAL "UTILITY")
    # A custom target gives no file-level dependency of its own; its output file does.
    set(_library_dep "${_library}")
  else()
    set(_library_dep "")
  endif()
  add_custom_command(
    OUTPUT "${_wheel}"
    COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/make_wheels.py" build --plan "${QORVIX_PLAN}"
            --package-dir "${QORVIX_PACKAGE_DIR}" --dist-dir "${QORVIX_DIST_DIR}" --depfile "${_depfile}" ${_id}
    DEPENDS ${_deliverable} ${_library_dep} "${QORVIX_SOURCE_DATE_FILE}" "${QORVIX_PLAN}"
    DEPFILE "${_depfile}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Packing ${_wheel_name}"
    VERBATIM)
  add_custom_target(wheel_${_stem} DEPENDS "${_wheel}")
  list(APPEND QORVIX_WHEELS "${_wheel}")
  set(QORVIX_WHEEL_FILE_${_id} "${_wheel}")
endforeach()

add_custom_target(wheels ALL DEPENDS ${QORVIX_WHEELS})

set(QORVIX_SDIST "${QORVIX_DIST_DIR}/${QORVIX_SDIST_NAME}")

# The source distribution, rewritten only when its bytes would change. Which files it holds is
# decided by the tree itself (git's list), so it is looked at on every build.
add_custom_target(
  sdist ALL
  COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/make_sdist.py" --dist-dir "${QORVIX_DIST_DIR}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  COMMENT "Writing the source distribution into ${QORVIX_DIST_DIR}"
  VERBATIM)
