# `cmake --install` (DESTDIR honoured), laid out as a distribution package would be:
#   component python   each Linux deliverable with the package's __init__.py, in that
#                      version's site-packages under the prefix (QORVIX_INSTALL_PYTHON_DIR),
#                      and the .dist-info a wheel install writes (METADATA, RECORD, INSTALLER);
#   component debug    the Linux debug files, under lib/debug/.build-id/ where debuggers look;
#   component windows  the Windows deliverables, under share/qorvix_nelt/windows/ (only if asked);
#   component cross    the Linux deliverables of the other architectures, which no interpreter
#                      of this machine loads, under share/qorvix_nelt/linux-<architecture>/
#                      (only if asked);
#   component dist     the wheels and the sdist, under share/qorvix_nelt/dist/ (only if asked).

set(QORVIX_INSTALL_PYTHON_DIR "lib/python{version}/site-packages"
    CACHE STRING "Where a version's package folder is installed, under the prefix; {version} stands for 3.X")

set(_installs_linux OFF)
foreach(_id IN LISTS QORVIX_BUILT_TARGET_IDS)
  if(QORVIX_TARGET_${_id}_PLATFORM STREQUAL "linux" AND NOT QORVIX_TARGET_${_id}_ARCH STREQUAL QORVIX_HOST_ARCHITECTURE)
    install(FILES "${QORVIX_TARGET_${_id}_PATH}"
            DESTINATION "share/${QORVIX_PACKAGE}/linux-${QORVIX_TARGET_${_id}_ARCH}/${QORVIX_PACKAGE}" COMPONENT cross
            EXCLUDE_FROM_ALL)
  elseif(QORVIX_TARGET_${_id}_PLATFORM STREQUAL "linux")
    string(REPLACE "{version}" "${QORVIX_TARGET_${_id}_VERSION}" _dir "${QORVIX_INSTALL_PYTHON_DIR}")
    # Installed as files: the bytes stay those of the wheel, nothing is relinked or stripped.
    install(FILES "${QORVIX_TARGET_${_id}_PATH}" DESTINATION "${_dir}/${QORVIX_PACKAGE}" COMPONENT python
            PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    install(FILES "${PROJECT_SOURCE_DIR}/${QORVIX_PACKAGE}/__init__.py" DESTINATION "${_dir}/${QORVIX_PACKAGE}"
            COMPONENT python)
    if(NOT IS_ABSOLUTE "${_dir}")
      set(_dir "\${CMAKE_INSTALL_PREFIX}/${_dir}")
    endif()
    install(
      CODE "
      execute_process(COMMAND \"${QORVIX_TOOL_PYTHON}\" \"${PROJECT_SOURCE_DIR}/tools/install_dist_info.py\"
                      --wheel \"${QORVIX_WHEEL_FILE_${_id}}\" --site-packages \"\$ENV{DESTDIR}${_dir}\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"the .dist-info of ${_id} could not be written\")
      endif()"
      COMPONENT python)
    set(_installs_linux ON)
  else()
    install(FILES "${QORVIX_TARGET_${_id}_PATH}" DESTINATION "share/${QORVIX_PACKAGE}/windows/${QORVIX_PACKAGE}"
            COMPONENT windows EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(_installs_linux)
  install(DIRECTORY "${QORVIX_DEBUG_DIR}/.build-id" DESTINATION "lib/debug" COMPONENT debug)
endif()
install(FILES ${QORVIX_WHEELS} "${QORVIX_SDIST}" DESTINATION "share/${QORVIX_PACKAGE}/dist" COMPONENT dist
        EXCLUDE_FROM_ALL)
