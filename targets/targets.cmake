# Reads the target table and defines every deliverable the table names.

set(QORVIX_TARGET_TABLE "${CMAKE_CURRENT_LIST_DIR}/targets.tsv")
set(QORVIX_NAMES_TABLE "${CMAKE_CURRENT_LIST_DIR}/interpreter_names.tsv")

# qorvix_module_text(<key> <variable>): a plain text of module/texts.tsv (one that refers
# to no other), such as the package's name or the module's short name.
set(QORVIX_TEXT_TABLE "${PROJECT_SOURCE_DIR}/module/texts.tsv")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QORVIX_TEXT_TABLE}")
function(qorvix_module_text key variable)
  file(STRINGS "${QORVIX_TEXT_TABLE}" rows REGEX "^${key}\ttext\t")
  list(LENGTH rows count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${QORVIX_TEXT_TABLE} has ${count} plain texts named '${key}', not one")
  endif()
  string(REGEX REPLACE "^${key}\ttext\t" "" value "${rows}")
  if(value MATCHES "[{}]")
    message(FATAL_ERROR "${QORVIX_TEXT_TABLE}: '${key}' refers to other texts; the build reads plain ones only")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
qorvix_module_text(package QORVIX_PACKAGE)
qorvix_module_text(module_short_name QORVIX_MODULE_SHORT_NAME)

# Deliverables land in <QORVIX_OUTPUT_ROOT>/qorvix_nelt; by default the package folder of
# this checkout, so that `python3.X -c "import qorvix_nelt.test_qorvix"` works from its root.
set(QORVIX_OUTPUT_ROOT "${PROJECT_SOURCE_DIR}" CACHE PATH "Folder that receives the package folder with the deliverables")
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

# The build's own Python tools (import definitions, wheels, inspection) run on Debian's
# python3, which has pefile, pyelftools and wheel; the interpreters under test never do.
find_program(QORVIX_TOOL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QORVIX_TOOL_PYTHON)
  find_program(QORVIX_TOOL_PYTHON NAMES python3 REQUIRED)
endif()
# The modules every build runs: the ELF reader (debug split, wheel checks) and the wheel writer.
execute_process(COMMAND "${QORVIX_TOOL_PYTHON}" -c "import elftools, wheel"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${QORVIX_TOOL_PYTHON} cannot import elftools and wheel, which the build runs: "
                      "apt-get install -y python3-pyelftools python3-wheel")
endif()

set(QORVIX_ONLY_TARGETS "" CACHE STRING
    "Targets to define, e.g. linux-3.12 (';' separated); empty for every row of the target table")
option(QORVIX_REQUIRE_ALL_TARGETS "Fail the configure step when any target of the table cannot be built" OFF)

# Parses the table into QORVIX_TARGETS (ids like linux-3.7) and, per id,
# QORVIX_TARGET_<id>_{PLATFORM,VERSION,PYTAG,ABITAG,SUFFIX,PLATTAGS,INTERPRETER_LIBRARY}.
file(STRINGS "${QORVIX_TARGET_TABLE}" _rows REGEX "^[^#]")
set(QORVIX_TARGETS "")
set(QORVIX_VERSIONS "")
foreach(_row IN LISTS _rows)
  string(REPLACE "\t" ";" _f "${_row}")
  list(GET _f 0 _platform)
  list(GET _f 1 _version)
  set(_id "${_platform}-${_version}")
  if(QORVIX_ONLY_TARGETS AND NOT _id IN_LIST QORVIX_ONLY_TARGETS)
    continue()
  endif()
  list(APPEND QORVIX_TARGETS "${_id}")
  list(APPEND QORVIX_VERSIONS "${_version}")
  set(QORVIX_TARGET_${_id}_PLATFORM "${_platform}")
  set(QORVIX_TARGET_${_id}_VERSION "${_version}")
  list(GET _f 2 QORVIX_TARGET_${_id}_PYTAG)
  list(GET _f 3 QORVIX_TARGET_${_id}_ABITAG)
  list(GET _f 4 QORVIX_TARGET_${_id}_SUFFIX)
  list(GET _f 5 QORVIX_TARGET_${_id}_PLATTAGS)
  list(GET _f 6 QORVIX_TARGET_${_id}_INTERPRETER_LIBRARY)
endforeach()
list(REMOVE_DUPLICATES QORVIX_VERSIONS)
foreach(_id IN LISTS QORVIX_ONLY_TARGETS)
  if(NOT _id IN_LIST QORVIX_TARGETS)
    message(FATAL_ERROR "QORVIX_ONLY_TARGETS names ${_id}, which is no row of ${QORVIX_TARGET_TABLE}")
  endif()
endforeach()

# The one native source tree, compiled into every deliverable.
set(QORVIX_MODULE_SOURCES
  module/entry.cpp
  module/state.cpp
  module/name_table.cpp
  module/create_slot.cpp
  module/exec_slot.cpp
  module/version_check.cpp
  support/exception_state.cpp
  support/cline_switch.cpp
  support/code_cache.cpp
  support/traceback.cpp
)
list(TRANSFORM QORVIX_MODULE_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

# The module's tables (module/*.tsv) become headers in the build tree, included as
# "module/<table>.h" through the one include path below.
set(QORVIX_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
set(QORVIX_CONTRACT_HEADERS
  "${QORVIX_GENERATED_INCLUDE_DIR}/module/failure_points.h"
  "${QORVIX_GENERATED_INCLUDE_DIR}/module/texts.h")
add_custom_command(
  OUTPUT ${QORVIX_CONTRACT_HEADERS}
  COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/write_contract_headers.py"
          "${QORVIX_GENERATED_INCLUDE_DIR}"
  DEPENDS "${PROJECT_SOURCE_DIR}/module/failure_points.tsv" "${PROJECT_SOURCE_DIR}/module/texts.tsv"
          "${PROJECT_SOURCE_DIR}/tools/write_contract_headers.py"
          "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/contract.py"
  COMMENT "Writing the headers of the module's tables"
  VERBATIM)
# Where the native sources find each other and the generated headers, and the module's
# header that supplies what failure reporting reads of it (see support/module_refs.h).
set(QORVIX_MODULE_INCLUDE_DIRS "${PROJECT_SOURCE_DIR}" "${QORVIX_GENERATED_INCLUDE_DIR}")
set(QORVIX_MODULE_DEFINITIONS "QORVIX_SUPPORT_MODULE_REFS=\"module/support_refs.h\"")

# The deliverables' compiler and linker options, one set of the table at a time.
set(QORVIX_BUILD_OPTIONS_TABLE "${CMAKE_CURRENT_LIST_DIR}/build_options.tsv")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${QORVIX_BUILD_OPTIONS_TABLE}")
# qorvix_build_options(<set> <variable>): the options of that set, in table order.
function(qorvix_build_options set variable)
  file(STRINGS "${QORVIX_BUILD_OPTIONS_TABLE}" rows REGEX "^[^#]")
  set(options "")
  foreach(row IN LISTS rows)
    string(REPLACE "\t" ";" fields "${row}")
    list(GET fields 0 row_set)
    if(row_set STREQUAL set)
      list(GET fields 1 option)
      string(CONFIGURE "${option}" option @ONLY)
      list(APPEND options "${option}")
    endif()
  endforeach()
  if(NOT options)
    message(FATAL_ERROR "${QORVIX_BUILD_OPTIONS_TABLE} has no options of the set '${set}'")
  endif()
  set(${variable} "${options}" PARENT_SCOPE)
endfunction()

qorvix_build_options(common-compile QORVIX_COMMON_CXX_FLAGS)

set(QORVIX_BUILT_DELIVERABLES "")
set(QORVIX_MISSING_TARGETS "")
include("${CMAKE_CURRENT_LIST_DIR}/description.cmake")

include("${CMAKE_CURRENT_LIST_DIR}/find_interpreters.cmake")
qorvix_find_interpreters(QORVIX_VERSIONS)

message(STATUS "Interpreters for the targets:")
foreach(_version IN LISTS QORVIX_VERSIONS)
  string(REPLACE "." "" _vv "${_version}")
  if(QORVIX_PY${_vv}_EXE)
    message(STATUS "  CPython ${_version}: ${QORVIX_PY${_vv}_EXE} (found by ${QORVIX_PY${_vv}_FOUND_BY})")
  else()
    set(_from_root "")
    if(NOT QORVIX_INTERPRETER_ROOT)
      set(_from_root ", or fetch Debian testing's interpreters (${QORVIX_INTERPRETER_ROOT_WHY_NOT})")
    endif()
    message(STATUS "  CPython ${_version}: NOT FOUND - install CPython ${_version} with its headers "
                   "(e.g. 'pyenv install ${_version}') or name it in QORVIX_PYTHONS=/path/to/python${_version}"
                   "${_from_root}")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/linux.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/windows/windows.cmake")

foreach(_id IN LISTS QORVIX_TARGETS)
  set(_platform "${QORVIX_TARGET_${_id}_PLATFORM}")
  if(_platform STREQUAL "linux")
    qorvix_add_linux_deliverable(${_id})
  elseif(_platform STREQUAL "windows")
    qorvix_add_windows_deliverable(${_id})
  else()
    list(APPEND QORVIX_MISSING_TARGETS "${_id} (no build support for platform ${_platform})")
  endif()
endforeach()

add_custom_target(deliverables ALL DEPENDS ${QORVIX_BUILT_DELIVERABLES})

include("${CMAKE_CURRENT_LIST_DIR}/debug_variants.cmake")
qorvix_add_debug_variants()

include("${CMAKE_CURRENT_LIST_DIR}/wheels.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/prune_outputs.cmake")

if(QORVIX_MISSING_TARGETS)
  list(JOIN QORVIX_MISSING_TARGETS "\n  " _missing)
  if(QORVIX_REQUIRE_ALL_TARGETS)
    message(FATAL_ERROR "These targets cannot be built:\n  ${_missing}")
  else()
    message(WARNING "These targets will not be built:\n  ${_missing}")
  endif()
endif()
