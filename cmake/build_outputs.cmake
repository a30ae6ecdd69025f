# What the build defines beyond the plan (cmake/plan.cmake), as one small JSON file in the
# build tree (QORVIX_BUILD_OUTPUTS), written once every target and test helper is defined:
# the output folders, the helper tools CMake found, the programs the build makes for the
# tests (the fault injectors, the other architectures' launchers), how the Windows
# deliverables are linked, and by target id each deliverable's CMake target, file and wheel,
# and by interpreter id each debug variant's. The harness reads it beside the plan.

set(QORVIX_BUILD_OUTPUTS "${PROJECT_BINARY_DIR}/qorvix_build_outputs.json")
set(QORVIX_BUILT_TARGET_IDS "")

# Called by the per-platform rules for each deliverable they define: its CMake target,
# the file it makes and the interpreter headers it is compiled against (the folder of
# Python.h, and every include folder).
macro(qorvix_record_deliverable id cmake_target path include include_dirs)
  set(QORVIX_TARGET_${id}_CMAKE_TARGET "${cmake_target}" PARENT_SCOPE)
  set(QORVIX_TARGET_${id}_PATH "${path}" PARENT_SCOPE)
  set(QORVIX_TARGET_${id}_INCLUDE "${include}" PARENT_SCOPE)
  set(QORVIX_TARGET_${id}_INCLUDE_DIRS "${include_dirs}" PARENT_SCOPE)
  set(QORVIX_BUILT_TARGET_IDS ${QORVIX_BUILT_TARGET_IDS} ${id} PARENT_SCOPE)
  set(QORVIX_BUILT_DELIVERABLES ${QORVIX_BUILT_DELIVERABLES} ${cmake_target} PARENT_SCOPE)
endmacro()

# Sets the member at the path given after VALUE of the JSON object in DOC_VAR: a string, or
# null when VALUE is empty.
function(_qorvix_json_set doc_var value)
  set(text "null")
  if(NOT value STREQUAL "")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(text "\"${value}\"")
  endif()
  string(JSON doc SET "${${doc_var}}" ${ARGN} "${text}")
  set(${doc_var} "${doc}" PARENT_SCOPE)
endfunction()

# Sets the member at the path given after LIST to a JSON array of strings.
function(_qorvix_json_set_list doc_var list)
  string(JSON doc SET "${${doc_var}}" ${ARGN} "[]")
  set(index 0)
  foreach(item IN LISTS list)
    _qorvix_json_set(doc "${item}" ${ARGN} ${index})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${doc_var} "${doc}" PARENT_SCOPE)
endfunction()

function(qorvix_write_build_outputs)
  set(doc "{}")
  foreach(pair IN ITEMS plan|QORVIX_PLAN output_root|QORVIX_OUTPUT_ROOT package_dir|QORVIX_PACKAGE_DIR
                        dist_dir|QORVIX_DIST_DIR debug_dir|QORVIX_DEBUG_DIR)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    _qorvix_json_set(doc "${${variable}}" ${key})
  endforeach()

  string(JSON doc SET "${doc}" tools "{}")
  set(injector "")
  if(TARGET qorvix_fault_injector)
    set(injector "$<TARGET_FILE:qorvix_fault_injector>")
  endif()
  foreach(pair IN ITEMS python|QORVIX_TOOL_PYTHON c_compiler|CMAKE_C_COMPILER objcopy|CMAKE_OBJCOPY wine|QORVIX_WINE
                        wineserver|QORVIX_WINESERVER)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    _qorvix_json_set(doc "${${variable}}" tools ${key})
  endforeach()
  _qorvix_json_set(doc "${injector}" tools fault_injector)

  # The fault injector of each toolchain whose programs run the suite here, by the
  # toolchain's name, and the launcher of each other architecture's interpreter, by the
  # interpreter's id (cmake/foreign_test_programs.cmake).
  string(JSON doc SET "${doc}" fault_injectors "{}")
  if(injector)
    _qorvix_json_set(doc "${injector}" fault_injectors "${QORVIX_HOST_ARCHITECTURE}")
  endif()
  foreach(toolchain IN LISTS QORVIX_INJECTOR_TOOLCHAINS)
    _qorvix_json_set(doc "${QORVIX_FAULT_INJECTOR_${toolchain}}" fault_injectors "${toolchain}")
  endforeach()
  # And by interpreter id, the injectors built against one interpreter's root's C library.
  foreach(python IN LISTS QORVIX_INJECTOR_INTERPRETERS)
    _qorvix_json_set(doc "${QORVIX_FAULT_INJECTOR_${python}}" fault_injectors "${python}")
  endforeach()
  string(JSON doc SET "${doc}" launchers "{}")
  foreach(id IN LISTS QORVIX_OTHER_ARCHITECTURE_TARGETS)
    qorvix_plan_get(python targets "${id}" test_interpreter)
    if(QORVIX_LAUNCHER_${python})
      _qorvix_json_set(doc "${QORVIX_LAUNCHER_${python}}" launchers "${python}")
    endif()
  endforeach()

  # How the Windows deliverables of each architecture are built, for fixtures and test
  # programs that must be built alike: the link options, the entry point's compile options
  # and the toolchain.
  string(JSON doc SET "${doc}" windows "{}")
  _qorvix_json_set(doc "${QORVIX_WINDOWS_DIR}/dll_entry.c" windows entry_source)
  _qorvix_json_set(doc "${QORVIX_WINDOWS_DIR}/include" windows include)
  string(JSON doc SET "${doc}" windows architectures "{}")
  foreach(arch IN LISTS QORVIX_WINDOWS_ARCHITECTURES)
    qorvix_windows_options(${arch} compile_flags link_flags entry_flags)
    string(JSON doc SET "${doc}" windows architectures ${arch} "{}")
    _qorvix_json_set_list(doc "${link_flags}" windows architectures ${arch} link_flags)
    _qorvix_json_set_list(doc "${entry_flags}" windows architectures ${arch} entry_flags)
    _qorvix_json_set(doc "${QORVIX_WINDOWS_TOOLCHAIN_${arch}}" windows architectures ${arch} toolchain)
  endforeach()

  string(JSON doc SET "${doc}" deliverables "{}")
  foreach(id IN LISTS QORVIX_BUILT_TARGET_IDS)
    string(JSON doc SET "${doc}" deliverables "${id}" "{}")
    _qorvix_json_set(doc "${QORVIX_TARGET_${id}_CMAKE_TARGET}" deliverables "${id}" cmake_target)
    _qorvix_json_set(doc "${QORVIX_TARGET_${id}_PATH}" deliverables "${id}" path)
    _qorvix_json_set(doc "${QORVIX_WHEEL_FILE_${id}}" deliverables "${id}" wheel)
  endforeach()

  # The test-only variant of each debug interpreter of the plan, by the interpreter's id:
  # its file, the folder that holds its qorvix_nelt/, its CMake target.
  string(JSON doc SET "${doc}" debug_variants "{}")
  foreach(id IN LISTS QORVIX_DEBUG_VARIANT_IDS)
    qorvix_debug_variant("${id}" variant_)
    string(JSON doc SET "${doc}" debug_variants "${id}" "{}")
    foreach(field IN ITEMS path root cmake_target)
      string(TOUPPER "${field}" upper)
      _qorvix_json_set(doc "${variant_${upper}}" debug_variants "${id}" ${field})
    endforeach()
  endforeach()

  file(GENERATE OUTPUT "${QORVIX_BUILD_OUTPUTS}" CONTENT "${doc}\n")
endfunction()
