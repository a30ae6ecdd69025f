# Reads the target table and defines every deliverable the table names.

set(QORVIX_TARGET_TABLE "${PROJECT_SOURCE_DIR}/targets/targets.tsv")
set(QORVIX_NAMES_TABLE "${PROJECT_SOURCE_DIR}/targets/interpreter_names.tsv")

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
set(QORVIX_SPLIT_DEBUG_INPUTS "${QORVIX_SPLIT_DEBUG}" "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/elf.py")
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

# Narrowing the build to some targets: the environment variable QORVIX_ONLY_TARGETS whenever
# it is set, else the cache variable, which the presets empty at every configure, so that a
# narrowing given once does not stay in force unnoticed.
set(QORVIX_ONLY_TARGETS "" CACHE STRING
    "Targets to define, e.g. linux-3.12 (';' or blank separated); empty for every row of the target table")
if(DEFINED ENV{QORVIX_ONLY_TARGETS})
  set(QORVIX_ONLY_TARGETS_FROM "the environment variable QORVIX_ONLY_TARGETS")
  string(REGEX REPLACE "[; \t]+" ";" _qorvix_only "$ENV{QORVIX_ONLY_TARGETS}")
else()
  set(QORVIX_ONLY_TARGETS_FROM "the cache variable QORVIX_ONLY_TARGETS")
  string(REGEX REPLACE "[; \t]+" ";" _qorvix_only "${QORVIX_ONLY_TARGETS}")
endif()
list(REMOVE_ITEM _qorvix_only "")
# A build narrowed by QORVIX_PYTHONS may skip the versions it does not name; this makes
# even that an error (the ci preset).
option(QORVIX_REQUIRE_ALL_TARGETS "Fail the configure step also when a build narrowed by QORVIX_PYTHONS lacks a version it does not name" OFF)

# Parses the table into QORVIX_TARGETS (ids like linux-3.7) and, per id,
# QORVIX_TARGET_<id>_{PLATFORM,VERSION,PYTAG,ABITAG,SUFFIX,PLATTAGS,INTERPRETER_LIBRARY}.
file(STRINGS "${QORVIX_TARGET_TABLE}" _rows REGEX "^[^#]")
set(QORVIX_TARGETS "")
set(QORVIX_VERSIONS "")
set(QORVIX_ALL_TARGETS "")
# Targets a narrowing setting left out, each with the setting: reported, never an error.
set(QORVIX_LEFT_OUT_TARGETS "")
foreach(_row IN LISTS _rows)
  string(REPLACE "\t" ";" _f "${_row}")
  list(GET _f 0 _platform)
  list(GET _f 1 _version)
  set(_id "${_platform}-${_version}")
  list(APPEND QORVIX_ALL_TARGETS "${_id}")
  if(_qorvix_only AND NOT _id IN_LIST _qorvix_only)
    list(APPEND QORVIX_LEFT_OUT_TARGETS "${_id}: left out by ${QORVIX_ONLY_TARGETS_FROM}")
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
foreach(_id IN LISTS _qorvix_only)
  if(NOT _id IN_LIST QORVIX_TARGETS)
    message(FATAL_ERROR "${QORVIX_ONLY_TARGETS_FROM} names ${_id}, which is no row of ${QORVIX_TARGET_TABLE}")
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
set(QORVIX_BUILD_OPTIONS_TABLE "${PROJECT_SOURCE_DIR}/targets/build_options.tsv")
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
    message(STATUS "  CPython ${_version}: ${QORVIX_PY${_vv}_EXE} (${QORVIX_PY${_vv}_MICRO}; ${QORVIX_PY${_vv}_FOUND_BY})")
  else()
    message(STATUS "  CPython ${_version}: NOT FOUND - ${QORVIX_PY${_vv}_WHY_NOT}")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/linux.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/windows.cmake")

foreach(_id IN LISTS QORVIX_TARGETS)
  set(_platform "${QORVIX_TARGET_${_id}_PLATFORM}")
  if(_platform STREQUAL "linux")
    qorvix_add_linux_deliverable(${_id})
  elseif(_platform STREQUAL "windows")
    qorvix_add_windows_deliverable(${_id})
  else()
    list(APPEND QORVIX_MISSING_TARGETS "${_id}: no build support for platform ${_platform}")
  endif()
endforeach()

add_custom_target(deliverables ALL DEPENDS ${QORVIX_BUILT_DELIVERABLES})

# A target that cannot be built stops the configure step, but one whose version a build
# narrowed by QORVIX_PYTHONS does not name and finds nowhere else: that one is left out.
set(_named_versions "")
foreach(_info IN LISTS _explicit_info)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _named "${_info}")
  list(APPEND _named_versions "${_named}")
endforeach()
set(_cannot "")
foreach(_entry IN LISTS QORVIX_MISSING_TARGETS)
  string(REGEX MATCH "^[a-z]+-([0-9.]+):" _id "${_entry}")
  string(REPLACE "." "" _vv "${CMAKE_MATCH_1}")
  if(_named_versions AND NOT QORVIX_REQUIRE_ALL_TARGETS AND NOT QORVIX_PY${_vv}_EXE
     AND NOT CMAKE_MATCH_1 IN_LIST _named_versions)
    list(APPEND QORVIX_LEFT_OUT_TARGETS "${CMAKE_MATCH_0} left out: ${_explicit_from} does not name CPython ${CMAKE_MATCH_1}, and none is found elsewhere")
  else()
    list(APPEND _cannot "${_entry}")
  endif()
endforeach()
set(QORVIX_MISSING_TARGETS "${_cannot}")
if(QORVIX_MISSING_TARGETS)
  list(LENGTH QORVIX_MISSING_TARGETS _count)
  list(LENGTH QORVIX_ALL_TARGETS _all)
  list(JOIN QORVIX_MISSING_TARGETS "\n  " _missing)
  message(FATAL_ERROR "${_count} of the ${_all} targets cannot be built here, each with the reason and "
                      "what supplies it:\n  ${_missing}\n"
                      "(a narrower build names what it wants: QORVIX_ONLY_TARGETS=linux-3.12 or "
                      "QORVIX_PYTHONS=/path/to/python3.X)")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/debug_variants.cmake")
qorvix_add_debug_variants()

include("${CMAKE_CURRENT_LIST_DIR}/wheels.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/prune_outputs.cmake")

