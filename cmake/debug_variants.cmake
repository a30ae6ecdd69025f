# Test-only variants of the Linux module for debug builds of the interpreter (Py_DEBUG),
# which check their own assertions and count every reference: the same sources and flags as
# the deliverables, but compiled against the debug interpreter's own headers, without
# NDEBUG (so the headers' inline assertions judge the module's code too), and named with
# that interpreter's own extension suffix. They are never deliverables: each lands in a
# package folder of its own in the build tree, outside qorvix_nelt/, and goes into no wheel.
#
# Which debug interpreters get one is the plan's (tools/qorvix_tools/plan/debug_interpreters.py),
# for every Linux target version that is built: QORVIX_DEBUG_PYTHONS (cache or environment
# variable, a list like QORVIX_PYTHONS, a cache variable of cmake/plan.cmake) if set; else
# python3.X-dbg on PATH (Debian's packages), and the debug builds of the Debian testing root.
set(QORVIX_DEBUG_VARIANTS_ROOT "${PROJECT_BINARY_DIR}/debug_variants")
# A launcher starts the interpreter from its shared library, so that a preloaded library
# (the fault injector) can stand in for names of it; the root brings its own.
set(QORVIX_LAUNCHER_SOURCE "${PROJECT_SOURCE_DIR}/tools/interpreter_root/launcher.c")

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
  qorvix_define_linux_module(${_dtarget} "${include_dirs}" "${QORVIX_HOST_ARCHITECTURE}" "${suffix}"
                             "${_droot}/${QORVIX_PACKAGE}")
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

# Defines the variant of every debug interpreter of the plan (cmake/plan.cmake), in its order;
# for one that is not the root's, whose launcher the root brings, a launcher is linked
# against its shared library where it has one, at the path the plan names.
macro(qorvix_add_debug_variants)
  set(QORVIX_DEBUG_VARIANTS "")
  set(_dtargets "")
  foreach(_dversion IN LISTS QORVIX_PLAN_DEBUG_VERSIONS)
    qorvix_plan_get(_did debug_interpreters "${_dversion}")
    qorvix_plan_interpreter("${_did}" _d_)
    string(REPLACE "." "" _dvv "${_dversion}")
    if(NOT _d_KIND STREQUAL "root" AND _d_LIBRARY)
      get_filename_component(_dname "${_d_LAUNCHER}" NAME)
      get_filename_component(_dfolder "${_d_LAUNCHER}" DIRECTORY)
      add_executable(qorvix_debug_launcher_py${_dvv} "${QORVIX_LAUNCHER_SOURCE}")
      target_link_libraries(qorvix_debug_launcher_py${_dvv} PRIVATE "${_d_LIBRARY}")
      set_target_properties(qorvix_debug_launcher_py${_dvv} PROPERTIES OUTPUT_NAME "${_dname}" RUNTIME_OUTPUT_DIRECTORY
                                                                                               "${_dfolder}")
      list(APPEND _dtargets qorvix_debug_launcher_py${_dvv})
    endif()
    _qorvix_add_debug_variant(${_dversion} "${_d_EXE}" "${_d_LAUNCHER}" "${_d_INCLUDE_DIRS}" "${_d_EXT_SUFFIX}")
  endforeach()

  if(_dtargets)
    add_custom_target(debug_variants ALL DEPENDS ${_dtargets})
  endif()
endmacro()
