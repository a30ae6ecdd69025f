# Test-only variants of the Linux module for debug builds of the interpreter (Py_DEBUG),
# which check their own assertions and count every reference: the same sources and flags as
# the deliverable of their version and architecture, but compiled against the debug
# interpreter's own headers, without NDEBUG (so the headers' inline assertions judge the
# module's code too), and named with that interpreter's own extension suffix. They are never
# deliverables: each lands in a package folder of its own in the build tree, outside
# qorvix_nelt/, and goes into no wheel.
#
# Which debug interpreters get one is the plan's (tools/qorvix_tools/plan/debug_interpreters.py):
# one record per debug interpreter, keyed by its id, naming its architecture, target,
# toolchain, headers, suffix and folder. On x86-64: QORVIX_DEBUG_PYTHONS (cache or environment
# variable, a list like QORVIX_PYTHONS, a cache variable of cmake/plan.cmake) if set, else
# python3.X-dbg on PATH (Debian's packages) and the debug builds of the Debian testing root;
# on another architecture the debug builds of its root (those the host runs natively bring a
# launcher). Each is built by the Linux rule of its toolchain (cmake/linux.cmake,
# cmake/linux_library.cmake).
set(QORVIX_DEBUG_VARIANTS_ROOT "${PROJECT_BINARY_DIR}/debug_variants")
# A launcher starts the interpreter from its shared library, so that a preloaded library
# (the fault injector) can stand in for names of it; the roots bring their own.
set(QORVIX_LAUNCHER_SOURCE "${PROJECT_SOURCE_DIR}/tools/interpreter_root/launcher.c")

# The ids of the debug interpreters with a variant (CMake reads a JSON object's keys sorted).
qorvix_plan_get(QORVIX_DEBUG_VARIANT_IDS debug_interpreters)

# The variant of the debug interpreter ID as PREFIX<FIELD>: NAME (py313d on x86-64,
# py313d.i686 elsewhere), TARGET (the deliverable whose sources and options it shares),
# ARCHITECTURE, TOOLCHAIN, INCLUDE_DIRS, SUFFIX and ROOT (the folder holding its
# qorvix_nelt/) from the plan; PATH, its file, and CMAKE_TARGET, what builds it; and its
# interpreter's EXE, LAUNCHER (empty when there is none), LIBRARY and KIND.
function(qorvix_debug_variant id prefix)
  foreach(pair IN ITEMS name|NAME target|TARGET architecture|ARCHITECTURE toolchain|TOOLCHAIN include_dirs|INCLUDE_DIRS
                        suffix|SUFFIX root|ROOT)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 field)
    list(GET pair 1 name)
    qorvix_plan_get(value debug_interpreters "${id}" ${field})
    set(${prefix}${name} "${value}" PARENT_SCOPE)
    set(_${name} "${value}")
  endforeach()
  string(REPLACE "." "_" stem "${_NAME}")
  set(${prefix}PATH "${_ROOT}/${QORVIX_PACKAGE}/${QORVIX_MODULE_SHORT_NAME}${_SUFFIX}" PARENT_SCOPE)
  set(${prefix}CMAKE_TARGET "${QORVIX_MODULE_SHORT_NAME}_linux_${stem}_variant" PARENT_SCOPE)
  qorvix_plan_interpreter("${id}" interpreter_)
  foreach(field IN ITEMS EXE LAUNCHER LIBRARY KIND)
    set(${prefix}${field} "${interpreter_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Defines the variant of the debug interpreter ID, and appends what builds it to OUT_TARGETS.
function(_qorvix_add_debug_variant id out_targets)
  qorvix_debug_variant("${id}" v_)
  file(MAKE_DIRECTORY "${v_ROOT}/${QORVIX_PACKAGE}")
  file(COPY "${PROJECT_SOURCE_DIR}/${QORVIX_PACKAGE}/__init__.py" DESTINATION "${v_ROOT}/${QORVIX_PACKAGE}")
  set(built ${v_CMAKE_TARGET})
  qorvix_add_linux_library(${v_TARGET} "${v_TOOLCHAIN}" "${v_ROOT}/work" "${v_PATH}" INCLUDE_DIRS ${v_INCLUDE_DIRS}
                           EXTRA_FLAGS -UNDEBUG)
  add_custom_target(${v_CMAKE_TARGET} ALL DEPENDS "${v_PATH}")
  # An x86-64 debug interpreter that is not the root's gets a launcher linked against its
  # shared library where it has one, at the path the plan names.
  if(NOT v_KIND STREQUAL "root" AND v_LIBRARY)
    get_filename_component(name "${v_LAUNCHER}" NAME)
    get_filename_component(folder "${v_LAUNCHER}" DIRECTORY)
    string(REPLACE "." "_" stem "${v_NAME}")
    add_executable(qorvix_debug_launcher_${stem} "${QORVIX_LAUNCHER_SOURCE}")
    target_link_libraries(qorvix_debug_launcher_${stem} PRIVATE "${v_LIBRARY}")
    set_target_properties(qorvix_debug_launcher_${stem} PROPERTIES OUTPUT_NAME "${name}" RUNTIME_OUTPUT_DIRECTORY
                                                                                         "${folder}")
    list(APPEND built qorvix_debug_launcher_${stem})
  endif()
  message(STATUS "  debug variant ${v_NAME}: ${v_EXE} (${v_SUFFIX})")
  set(${out_targets} ${${out_targets}} ${built} PARENT_SCOPE)
endfunction()

# Defines the variant of every debug interpreter of the plan (cmake/plan.cmake).
function(qorvix_add_debug_variants)
  set(built "")
  foreach(id IN LISTS QORVIX_DEBUG_VARIANT_IDS)
    _qorvix_add_debug_variant("${id}" built)
  endforeach()
  if(built)
    add_custom_target(debug_variants ALL)
    add_dependencies(debug_variants ${built})
  endif()
endfunction()
