# Test-only variants of the Linux module for debug builds of the interpreter (Py_DEBUG),
# which check their own assertions and count every reference: the same sources and flags as
# the deliverables, but compiled against the debug interpreter's own headers, without
# NDEBUG (so the headers' inline assertions judge the module's code too), and named with
# that interpreter's own extension suffix. They are never deliverables: each lands in a
# package folder of its own in the build tree, outside qorvix_nelt/, and goes into no wheel.
#
# Debug interpreters, for every Linux target version that is built: QORVIX_DEBUG_PYTHONS
# (cache or environment variable, a list like QORVIX_PYTHONS) if set; else python3.X-dbg on
# PATH (Debian's packages), and the debug builds of the Debian testing root.

# QORVIX_DEBUG_PYTHONS is a cache variable of cmake/plan.cmake.
set(QORVIX_DEBUG_VARIANTS_ROOT "${PROJECT_BINARY_DIR}/debug_variants")
# A launcher starts the interpreter from its shared library, so that a preloaded library
# (the fault injector) can stand in for names of it; the root brings its own.
set(QORVIX_LAUNCHER_SOURCE "${PROJECT_SOURCE_DIR}/tools/interpreter_root/launcher.c")

set(_qorvix_debug_probe
    [=[
import sys
sys.exit(0 if hasattr(sys, "gettotalrefcount") else 1)
]=])

# Asks exe whether it is a debug build of a built Linux target version; sets OUT_VAR to
# "version|include|suffix|library" or "".
function(_qorvix_probe_debug_interpreter exe out_var)
  set(${out_var} "" PARENT_SCOPE)
  qorvix_probe_interpreter("${exe}" info)
  execute_process(COMMAND "${exe}" -S -c "${_qorvix_debug_probe}" RESULT_VARIABLE not_debug OUTPUT_QUIET ERROR_QUIET
                  TIMEOUT 30)
  if(info STREQUAL "" OR NOT not_debug EQUAL 0)
    message(WARNING "'${exe}' is not a debug build of the interpreter: no debug variant for it")
    return()
  endif()
  string(REPLACE "|" ";" fields "${info}")
  list(GET fields 0 version)
  if(NOT "linux-${version}" IN_LIST QORVIX_BUILT_TARGET_IDS)
    message(STATUS "  ${exe} is CPython ${version}, which has no Linux deliverable here: no debug variant for it")
    return()
  endif()
  list(GET fields 1 include)
  list(GET fields 2 suffix)
  list(GET fields 3 library)
  if(NOT EXISTS "${library}")
    set(library "")
  endif()
  set(${out_var} "${version}|${include}|${suffix}|${library}" PARENT_SCOPE)
endfunction()

# Defines the variant for one debug interpreter. Sets, per version VV,
# QORVIX_DEBUG_PY<VV>_{INTERPRETER, LAUNCHER (empty when there is none), INCLUDE_DIRS,
# SUFFIX, PATH, ROOT, CMAKE_TARGET} in the caller's caller, and appends the version to
# QORVIX_DEBUG_VARIANTS there.
macro(_qorvix_add_debug_variant version exe launcher include_dirs suffix)
  string(REPLACE "." "" _dvv "${version}")
  set(_droot "${QORVIX_DEBUG_VARIANTS_ROOT}/py${_dvv}d")
  set(_dtarget "${QORVIX_MODULE_SHORT_NAME}_linux_py${_dvv}_debug_variant")
  file(MAKE_DIRECTORY "${_droot}/${QORVIX_PACKAGE}")
  file(COPY "${PROJECT_SOURCE_DIR}/${QORVIX_PACKAGE}/__init__.py" DESTINATION "${_droot}/${QORVIX_PACKAGE}")
  qorvix_define_linux_module(${_dtarget} "${include_dirs}" "${suffix}" "${_droot}/${QORVIX_PACKAGE}")
  target_compile_options(${_dtarget} PRIVATE -UNDEBUG)
  message(STATUS "  debug variant for CPython ${version}: ${exe} (${suffix})")
  list(APPEND QORVIX_DEBUG_VARIANTS "${version}")
  list(APPEND _dtargets ${_dtarget})
  set(QORVIX_DEBUG_PY${_dvv}_INTERPRETER "${exe}")
  set(QORVIX_DEBUG_PY${_dvv}_LAUNCHER "${launcher}")
  set(QORVIX_DEBUG_PY${_dvv}_INCLUDE_DIRS "${include_dirs}")
  set(QORVIX_DEBUG_PY${_dvv}_SUFFIX "${suffix}")
  set(QORVIX_DEBUG_PY${_dvv}_ROOT "${_droot}")
  set(QORVIX_DEBUG_PY${_dvv}_PATH "${_droot}/${QORVIX_PACKAGE}/${QORVIX_MODULE_SHORT_NAME}${suffix}")
  set(QORVIX_DEBUG_PY${_dvv}_CMAKE_TARGET "${_dtarget}")
endmacro()

macro(qorvix_add_debug_variants)
  set(QORVIX_DEBUG_VARIANTS "")
  set(_dtargets "")
  set(_dcandidates "${QORVIX_DEBUG_PYTHONS}")
  string(REGEX REPLACE "[:; \t]+" ";" _dcandidates "${_dcandidates}")
  set(_dexplicit "${_dcandidates}")
  if(_dcandidates STREQUAL "")
    foreach(_did IN LISTS QORVIX_BUILT_TARGET_IDS)
      if(QORVIX_TARGET_${_did}_PLATFORM STREQUAL "linux")
        find_program(_dbg NAMES python${QORVIX_TARGET_${_did}_VERSION}-dbg NO_CACHE)
        if(_dbg)
          list(APPEND _dcandidates "${_dbg}")
        endif()
        unset(_dbg)
      endif()
    endforeach()
  endif()

  # Interpreters asked about themselves; a launcher is built from their shared library.
  foreach(_dexe IN LISTS _dcandidates)
    if(_dexe STREQUAL "")
      continue()
    endif()
    _qorvix_probe_debug_interpreter("${_dexe}" _dinfo)
    if(_dinfo STREQUAL "")
      continue()
    endif()
    string(REPLACE "|" ";" _dinfo "${_dinfo}")
    list(GET _dinfo 0 _dversion)
    list(GET _dinfo 1 _dinclude)
    list(GET _dinfo 2 _dsuffix)
    list(GET _dinfo 3 _dlibrary)
    if(_dversion IN_LIST QORVIX_DEBUG_VARIANTS)
      continue()
    endif()
    string(REPLACE "." "" _dvv "${_dversion}")
    set(_dlauncher "")
    if(_dlibrary)
      set(_dlauncher "${QORVIX_DEBUG_VARIANTS_ROOT}/py${_dvv}d/bin/python${_dversion}d-launcher")
      add_executable(qorvix_debug_launcher_py${_dvv} "${QORVIX_LAUNCHER_SOURCE}")
      target_link_libraries(qorvix_debug_launcher_py${_dvv} PRIVATE "${_dlibrary}")
      set_target_properties(
        qorvix_debug_launcher_py${_dvv}
        PROPERTIES OUTPUT_NAME "python${_dversion}d-launcher" RUNTIME_OUTPUT_DIRECTORY
                                                              "${QORVIX_DEBUG_VARIANTS_ROOT}/py${_dvv}d/bin")
      list(APPEND _dtargets qorvix_debug_launcher_py${_dvv})
    endif()
    _qorvix_add_debug_variant(${_dversion} "${_dexe}" "${_dlauncher}" "${_dinclude}" "${_dsuffix}")
  endforeach()

  # The Debian testing root's debug builds, as its table describes them (its interpreters
  # report the system's folders, not the root's).
  if(_dexplicit STREQUAL "")
    foreach(_dversion IN LISTS QORVIX_INTERPRETER_ROOT_VERSIONS)
      string(REPLACE "." "" _dvv "${_dversion}")
      if(NOT QORVIX_ROOT_PY${_dvv}_DEBUG_EXE OR _dversion IN_LIST QORVIX_DEBUG_VARIANTS)
        continue()
      endif()
      if(NOT "linux-${_dversion}" IN_LIST QORVIX_BUILT_TARGET_IDS)
        message(
          STATUS
            "  ${QORVIX_ROOT_PY${_dvv}_DEBUG_EXE} is CPython ${_dversion}, which has no Linux deliverable here: no debug variant for it"
        )
        continue()
      endif()
      _qorvix_add_debug_variant(
        ${_dversion} "${QORVIX_ROOT_PY${_dvv}_DEBUG_EXE}" "${QORVIX_ROOT_PY${_dvv}_DEBUG_LAUNCHER}"
        "${QORVIX_ROOT_PY${_dvv}_DEBUG_INCLUDE_DIRS}" "${QORVIX_ROOT_PY${_dvv}_DEBUG_EXT_SUFFIX}")
    endforeach()
  endif()

  if(_dtargets)
    add_custom_target(debug_variants ALL DEPENDS ${_dtargets})
  endif()
endmacro()
