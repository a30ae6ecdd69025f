# Windows deliverables, x86-64 and x86, cross-compiled here with mingw-w64.
#
# Each deliverable is a DLL that links nothing but an import library of its interpreter's
# python3X.dll: no C runtime, no libgcc, no start-up code besides our own entry point. The
# interpreter's Windows development files are not available on this machine, so each
# version's platform-neutral headers are staged without their (Linux) pyconfig.h and used
# with the Windows pyconfig.h under include/, and the import library is generated from the
# names table.

# The Windows architectures with a deliverable built, each added by its first one.
set(QORVIX_WINDOWS_ARCHITECTURES "")

# The Windows interpreter files of our own: pyconfig.h and the DLL entry point.
set(QORVIX_WINDOWS_DIR "${PROJECT_SOURCE_DIR}/compat/windows")

# The mingw-w64 tools are the plan's toolchain record the target names (cmake/plan.cmake;
# QORVIX_GIVEN_TOOLS=windows.c_compiler=PATH;... stands for the ones the planner would look
# up). Wine runs the load tests only.
find_program(QORVIX_WINE wine)
find_program(QORVIX_WINESERVER wineserver)

# The deliverables build without Wine; only their load tests need it (tests/windows).

# Per-platform choices; the options, and why each is there, are in targets/build_options.tsv.
qorvix_build_options(windows-compile QORVIX_WINDOWS_CXX_FLAGS)
qorvix_build_options(windows-link QORVIX_WINDOWS_LINK_FLAGS)
qorvix_build_options(windows-entry-compile QORVIX_WINDOWS_ENTRY_FLAGS)

# The options of one architecture (a row of targets/windows_machines.tsv): its module
# sources' compile options besides the common ones, the link options and the entry point's
# compile options, its own sets after the platform's (the architecture's compile set comes
# first, before windows-compile).
function(qorvix_windows_options arch compile_var link_var entry_var)
  qorvix_build_options(windows-${arch}-compile compile_)
  qorvix_build_options(windows-${arch}-link link_)
  qorvix_build_options(windows-${arch}-entry-compile entry_)
  set(${compile_var} ${compile_} ${QORVIX_WINDOWS_CXX_FLAGS} PARENT_SCOPE)
  set(${link_var} ${QORVIX_WINDOWS_LINK_FLAGS} ${link_} PARENT_SCOPE)
  set(${entry_var} ${QORVIX_WINDOWS_ENTRY_FLAGS} ${entry_} PARENT_SCOPE)
endfunction()

# The Windows deliverable of target ID, from its plan record (cmake/plan.cmake): its
# version, file, stem, toolchain, the folder its headers are staged in, the interpreter they
# come from and the interpreter DLL it imports from.
function(qorvix_add_windows_deliverable id)
  qorvix_plan_target(${id} record_)
  qorvix_plan_interpreter("${record_HEADERS_FROM}" host_)
  qorvix_plan_toolchain("${record_TOOLCHAIN}" tools_)
  qorvix_windows_options("${record_ARCHITECTURE}" compile_flags link_flags entry_flags)
  # The architectures built, with their toolchains, for the build's outputs (cmake/build_outputs.cmake).
  if(NOT record_ARCHITECTURE IN_LIST QORVIX_WINDOWS_ARCHITECTURES)
    set(QORVIX_WINDOWS_ARCHITECTURES ${QORVIX_WINDOWS_ARCHITECTURES} ${record_ARCHITECTURE} PARENT_SCOPE)
    set(QORVIX_WINDOWS_TOOLCHAIN_${record_ARCHITECTURE} "${record_TOOLCHAIN}" PARENT_SCOPE)
  endif()
  set(version "${record_VERSION}")
  string(REPLACE "." "" vv "${version}")
  set(headers "${record_INCLUDE_DIRS}")
  get_filename_component(work "${headers}" DIRECTORY)
  set(dll "${record_INTERPRETER_LIBRARY}")
  set(def "${work}/python${vv}.def")
  set(implib "${work}/libpython${vv}.a")
  set(pyd "${QORVIX_PACKAGE_DIR}/${record_FILE}")

  # Python.h includes "pyconfig.h" from its own folder first, so the staged copy must not
  # carry the Linux one; the Windows one is then found through the include path.
  file(COPY "${host_INCLUDE}/" DESTINATION "${headers}" PATTERN "pyconfig.h" EXCLUDE)
  if(EXISTS "${headers}/pyconfig.h")
    file(REMOVE "${headers}/pyconfig.h")
  endif()

  add_custom_command(
    OUTPUT "${def}"
    COMMAND "${QORVIX_TOOL_PYTHON}" -m qorvix_tools.binary.import_def --version "${version}" --output "${def}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/binary/import_def.py" "${QORVIX_NAMES_TABLE}"
            "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/tables/targets.py"
    COMMENT "Writing the export list of ${dll}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${implib}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${implib}"
    # dlltool names the library's own symbols after the output path as given; a bare file name
    # keeps the build folder out of them (they reach the debug file's symbol table).
    COMMAND "${tools_DLLTOOL}" --input-def "${def}" --dllname "${dll}" --output-lib "libpython${vv}.a"
    DEPENDS "${def}"
    WORKING_DIRECTORY "${work}"
    COMMENT "Making the import library of ${dll}"
    VERBATIM)

  set(include_flags ${QORVIX_MODULE_INCLUDE_DIRS})
  list(TRANSFORM include_flags PREPEND "-I")
  set(definition_flags ${QORVIX_MODULE_DEFINITIONS})
  list(TRANSFORM definition_flags PREPEND "-D")
  set(flags ${QORVIX_COMMON_CXX_FLAGS} ${compile_flags} ${definition_flags} ${include_flags} "-I${headers}"
            "-I${QORVIX_WINDOWS_DIR}/include")
  set(objects "")
  foreach(source IN LISTS QORVIX_MODULE_SOURCES)
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source}")
    string(REGEX REPLACE "\\.cpp$" ".obj" rel "${rel}")
    set(object "${work}/obj/${rel}")
    qorvix_cross_compile("${tools_CXX}" "${source}" "${object}" FLAGS ${flags} DEPENDS ${QORVIX_CONTRACT_HEADERS})
    list(APPEND objects "${object}")
  endforeach()
  # The start-up file is plain C and needs none of the interpreter's headers.
  set(entry_object "${work}/obj/dll_entry.obj")
  qorvix_cross_compile("${tools_CC}" "${QORVIX_WINDOWS_DIR}/dll_entry.c" "${entry_object}" FLAGS ${entry_flags})

  # Linked in the work folder; the shipped file and its debug file are made from it
  # (cmake/outputs.cmake).
  get_filename_component(name "${pyd}" NAME)
  set(linked "${work}/linked/${name}")
  add_custom_command(
    OUTPUT "${linked}"
    COMMAND "${tools_CC}" ${link_flags} -o "${linked}" ${objects} "${entry_object}" "${implib}"
    DEPENDS ${objects} "${entry_object}" "${implib}"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Linking ${linked}"
    COMMAND_EXPAND_LISTS VERBATIM)

  set(target "${QORVIX_MODULE_SHORT_NAME}_${record_STEM}")
  qorvix_add_debug_split(${target} "${linked}" "${pyd}" "${tools_OBJCOPY}")
  qorvix_record_deliverable(${id} ${target} "${pyd}" "${headers}" "${headers}")
endfunction()
