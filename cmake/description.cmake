# The description of what this build made, as one JSON file in the build tree
# (QORVIX_DESCRIPTION): only what the build found and made, its paths, interpreters and
# helper tools, keyed by target id where they belong to a target. Every test and tool reads
# them from there, and the targets' facts from the target table.

set(QORVIX_DESCRIPTION "${PROJECT_BINARY_DIR}/qorvix_deliverables.json")
set(QORVIX_BUILT_TARGET_IDS "")

# Called by the per-platform rules for each deliverable they define: its CMake target,
# the file it makes and the interpreter headers it is compiled against.
macro(qorvix_record_deliverable id cmake_target path include)
  set(QORVIX_TARGET_${id}_CMAKE_TARGET "${cmake_target}" PARENT_SCOPE)
  set(QORVIX_TARGET_${id}_PATH "${path}" PARENT_SCOPE)
  set(QORVIX_TARGET_${id}_INCLUDE "${include}" PARENT_SCOPE)
  set(QORVIX_BUILT_TARGET_IDS ${QORVIX_BUILT_TARGET_IDS} ${id} PARENT_SCOPE)
  set(QORVIX_BUILT_DELIVERABLES ${QORVIX_BUILT_DELIVERABLES} ${cmake_target} PARENT_SCOPE)
endmacro()

# A JSON text for a CMake value: a string, or null when it is empty.
function(_qorvix_json out_var value)
  if(value STREQUAL "")
    set(${out_var} "null" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Sets KEY of the JSON object in DOC_VAR (at the path given after it) to a string.
function(_qorvix_json_set doc_var value)
  _qorvix_json(text "${value}")
  string(JSON doc SET "${${doc_var}}" ${ARGN} "${text}")
  set(${doc_var} "${doc}" PARENT_SCOPE)
endfunction()

# Sets a JSON array of strings from a CMake list.
function(_qorvix_json_set_list doc_var list)
  set(items "")
  foreach(item IN LISTS list)
    _qorvix_json(text "${item}")
    list(APPEND items "${text}")
  endforeach()
  list(JOIN items ", " items)
  string(JSON doc SET "${${doc_var}}" ${ARGN} "[${items}]")
  set(${doc_var} "${doc}" PARENT_SCOPE)
endfunction()

# Writes the description; called once every target and test helper is defined.
function(qorvix_write_description)
  set(doc "{}")
  _qorvix_json_set(doc "${PROJECT_SOURCE_DIR}" source_dir)
  _qorvix_json_set(doc "${PROJECT_BINARY_DIR}" binary_dir)
  _qorvix_json_set(doc "${QORVIX_OUTPUT_ROOT}" output_root)
  _qorvix_json_set(doc "${QORVIX_PACKAGE_DIR}" package_dir)
  _qorvix_json_set(doc "${QORVIX_DIST_DIR}" dist_dir)
  _qorvix_json_set(doc "${QORVIX_DEBUG_DIR}" debug_dir)

  string(JSON doc SET "${doc}" tools "{}")
  _qorvix_json_set(doc "${QORVIX_TOOL_PYTHON}" tools python)
  _qorvix_json_set(doc "${CMAKE_C_COMPILER}" tools c_compiler)
  _qorvix_json_set(doc "${CMAKE_OBJCOPY}" tools objcopy)
  _qorvix_json_set(doc "${QORVIX_MINGW_CC}" tools mingw_cc)
  _qorvix_json_set(doc "${QORVIX_MINGW_DLLTOOL}" tools mingw_dlltool)
  _qorvix_json_set(doc "${QORVIX_WINE}" tools wine)
  _qorvix_json_set(doc "${QORVIX_WINESERVER}" tools wineserver)
  if(TARGET qorvix_fault_injector)
    _qorvix_json_set(doc "$<TARGET_FILE:qorvix_fault_injector>" tools fault_injector)
  else()
    _qorvix_json_set(doc "" tools fault_injector)
  endif()
  # The fault injector of each architecture whose interpreters run the suite here, by
  # architecture (cmake/foreign_test_programs.cmake for the others).
  string(JSON doc SET "${doc}" fault_injectors "{}")
  if(TARGET qorvix_fault_injector)
    _qorvix_json_set(doc "$<TARGET_FILE:qorvix_fault_injector>" fault_injectors "${QORVIX_HOST_ARCHITECTURE}")
  endif()
  foreach(arch IN LISTS QORVIX_FOREIGN_TEST_ARCHITECTURES)
    string(TOLOWER "${arch}" key)
    _qorvix_json_set(doc "${QORVIX_FOREIGN_${arch}_FAULT_INJECTOR}" fault_injectors "${key}")
  endforeach()

  # Each Linux architecture's toolchain (cmake/cross_toolchains.cmake), by architecture: its C
  # and C++ compilers (null when missing) and the emulator prefix its programs run through.
  string(JSON doc SET "${doc}" toolchains "{}")
  foreach(architecture IN LISTS QORVIX_ARCHITECTURES)
    string(TOUPPER "${architecture}" upper)
    string(JSON doc SET "${doc}" toolchains "${architecture}" "{}")
    _qorvix_json_set(doc "${QORVIX_TOOLCHAIN_${upper}_CC}" toolchains "${architecture}" c_compiler)
    _qorvix_json_set(doc "${QORVIX_TOOLCHAIN_${upper}_CXX}" toolchains "${architecture}" cxx_compiler)
    _qorvix_json_set_list(doc "${QORVIX_TOOLCHAIN_${upper}_EMULATOR}" toolchains "${architecture}" emulator)
  endforeach()

  # How the Windows deliverables are linked, for fixtures that must be linked alike.
  string(JSON doc SET "${doc}" windows "{}")
  _qorvix_json_set_list(doc "${QORVIX_WINDOWS_LINK_FLAGS}" windows link_flags)
  _qorvix_json_set(doc "${QORVIX_WINDOWS_DIR}/dll_entry.c" windows entry_source)
  _qorvix_json_set(doc "${QORVIX_WINDOWS_DIR}/include" windows include)

  # Every interpreter found, by version, with where it was found and why it was taken
  # ("found_by"); "same_minor" is another interpreter of that version that discovery found
  # (the first after it, e.g. Debian's own or the Debian testing root's), for the
  # micro-version case, or null. "launcher" is what to preload a library into; a program
  # embedding "library" compiles with "include_dirs", links with "link_options" and runs
  # with PYTHONHOME set to "home" where that is not null.
  string(JSON doc SET "${doc}" interpreters "{}")
  foreach(version IN LISTS QORVIX_VERSIONS)
    string(REPLACE "." "" vv "${version}")
    if(NOT QORVIX_PY${vv}_EXE)
      continue()
    endif()
    string(JSON doc SET "${doc}" interpreters "${version}" "{}")
    _qorvix_json_set(doc "${QORVIX_PY${vv}_EXE}" interpreters "${version}" executable)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_INCLUDE}" interpreters "${version}" include)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_EXT_SUFFIX}" interpreters "${version}" ext_suffix)
    set(library "")
    if(QORVIX_PY${vv}_LIBRARY AND EXISTS "${QORVIX_PY${vv}_LIBRARY}")
      set(library "${QORVIX_PY${vv}_LIBRARY}")
    endif()
    _qorvix_json_set(doc "${library}" interpreters "${version}" library)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_LAUNCHER}" interpreters "${version}" launcher)
    _qorvix_json_set_list(doc "${QORVIX_PY${vv}_INCLUDE_DIRS}" interpreters "${version}" include_dirs)
    _qorvix_json_set_list(doc "${QORVIX_PY${vv}_LINK_OPTIONS}" interpreters "${version}" link_options)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_HOME}" interpreters "${version}" home)
    # The first other candidate discovery found (see find_interpreters.cmake).
    set(_same_minor "")
    if(QORVIX_PY${vv}_OTHERS)
      list(GET QORVIX_PY${vv}_OTHERS 0 _same_minor)
    endif()
    _qorvix_json_set(doc "${_same_minor}" interpreters "${version}" same_minor)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_FOUND_BY}" interpreters "${version}" found_by)
  endforeach()

  # The root of Debian testing's interpreters (tools/fetch_interpreter_root.py), or null:
  # its folder, its valgrind, how a program embedding one of its libraries links, and each
  # of its interpreters by version and build ("release", "debug"), as its interpreters.tsv
  # describes them.
  if(QORVIX_INTERPRETER_ROOT)
    string(JSON doc SET "${doc}" interpreter_root "{}")
    _qorvix_json_set(doc "${QORVIX_INTERPRETER_ROOT}" interpreter_root path)
    _qorvix_json_set(doc "${QORVIX_INTERPRETER_ROOT_VALGRIND}" interpreter_root valgrind)
    _qorvix_json_set_list(doc "${QORVIX_INTERPRETER_ROOT_LINK_OPTIONS}" interpreter_root link_options)
    string(JSON doc SET "${doc}" interpreter_root interpreters "{}")
    foreach(version IN LISTS QORVIX_INTERPRETER_ROOT_VERSIONS)
      string(REPLACE "." "" vv "${version}")
      string(JSON doc SET "${doc}" interpreter_root interpreters "${version}" "{}")
      foreach(build release debug)
        set(p "QORVIX_ROOT_PY${vv}_")
        if(build STREQUAL "debug")
          set(p "QORVIX_ROOT_PY${vv}_DEBUG_")
        endif()
        set(at interpreter_root interpreters "${version}" ${build})
        string(JSON doc SET "${doc}" ${at} "{}")
        foreach(field micro executable launcher include ext_suffix library prefix)
          string(TOUPPER "${field}" name)
          if(field STREQUAL "executable")
            set(name EXE)
          endif()
          _qorvix_json_set(doc "${${p}${name}}" ${at} ${field})
        endforeach()
        _qorvix_json_set_list(doc "${${p}INCLUDE_DIRS}" ${at} include_dirs)
      endforeach()
    endforeach()
  else()
    string(JSON doc SET "${doc}" interpreter_root "null")
  endif()

  # The other architectures' roots: each architecture (aarch64, i686) with its interpreters by
  # version, as their tables describe them; run_prefix is the emulator's command line ([] when
  # the host runs the architecture's programs), the executable itself runs as it is, and so
  # does the launcher (what to preload a library into; null when none was built).
  string(JSON doc SET "${doc}" foreign_interpreters "{}")
  foreach(arch IN LISTS QORVIX_FOREIGN_ROOT_ARCHITECTURES)
    string(TOLOWER "${arch}" key)
    string(JSON doc SET "${doc}" foreign_interpreters "${key}" "{}")
    foreach(version IN LISTS QORVIX_ROOT_${arch}_VERSIONS)
      string(REPLACE "." "" vv "${version}")
      set(p "QORVIX_ROOT_${arch}_PY${vv}_")
      set(at foreign_interpreters "${key}" "${version}")
      string(JSON doc SET "${doc}" ${at} "{}")
      foreach(field micro executable ext_suffix library prefix)
        string(TOUPPER "${field}" name)
        if(field STREQUAL "executable")
          set(name EXE)
        endif()
        _qorvix_json_set(doc "${${p}${name}}" ${at} ${field})
      endforeach()
      _qorvix_json_set(doc "${QORVIX_FOREIGN_${arch}_PY${vv}_LAUNCHER}" ${at} launcher)
      _qorvix_json_set_list(doc "${${p}RUN_PREFIX}" ${at} run_prefix)
      _qorvix_json_set_list(doc "${${p}INCLUDE_DIRS}" ${at} include_dirs)
    endforeach()
  endforeach()

  # Every built deliverable by target id, with what the build made of it: its CMake target,
  # its file, the interpreter headers it is compiled against, the interpreter of its version
  # and its wheel. The target's facts are the target table's (tools/qorvix_tools/tables/targets.py),
  # which the readers of this file join with it by id.
  string(JSON doc SET "${doc}" deliverables "{}")
  foreach(id IN LISTS QORVIX_TARGETS)
    if(NOT id IN_LIST QORVIX_BUILT_TARGET_IDS)
      continue()
    endif()
    string(REPLACE "." "" vv "${QORVIX_TARGET_${id}_VERSION}")
    string(JSON doc SET "${doc}" deliverables "${id}" "{}")
    set(at deliverables "${id}")
    _qorvix_json_set(doc "${QORVIX_TARGET_${id}_PATH}" ${at} path)
    _qorvix_json_set(doc "${QORVIX_TARGET_${id}_CMAKE_TARGET}" ${at} cmake_target)
    _qorvix_json_set(doc "${QORVIX_TARGET_${id}_INCLUDE}" ${at} include)
    _qorvix_json_set(doc "${QORVIX_PY${vv}_EXE}" ${at} interpreter)
    _qorvix_json_set(doc "${QORVIX_WHEEL_FILE_${id}}" ${at} wheel)
  endforeach()
  _qorvix_json_set_list(doc "${QORVIX_MISSING_TARGETS}" missing)
  _qorvix_json_set_list(doc "${QORVIX_LEFT_OUT_TARGETS}" left_out)

  # The test-only variants for debug interpreters (never deliverables), by version: the
  # debug interpreter, its launcher (or null), the variant's file and the folder that holds
  # its qorvix_nelt/.
  string(JSON doc SET "${doc}" debug_variants "{}")
  foreach(version IN LISTS QORVIX_DEBUG_VARIANTS)
    string(REPLACE "." "" vv "${version}")
    string(JSON doc SET "${doc}" debug_variants "${version}" "{}")
    foreach(field IN ITEMS interpreter launcher suffix path root cmake_target)
      string(TOUPPER "${field}" upper)
      _qorvix_json_set(doc "${QORVIX_DEBUG_PY${vv}_${upper}}" debug_variants "${version}" ${field})
    endforeach()
    _qorvix_json_set_list(doc "${QORVIX_DEBUG_PY${vv}_INCLUDE_DIRS}" debug_variants "${version}" include_dirs)
  endforeach()

  file(GENERATE OUTPUT "${QORVIX_DESCRIPTION}" CONTENT "${doc}\n")
endfunction()
