# The build's plan (tools/write_plan.py, tools/qorvix_tools/plan/): one record per target and
# per interpreter, made once at every configure step from the tables, the roots' tables, the
# toolchain files and the settings resolved above, and written to QORVIX_PLAN. A setting the
# planner cannot plan for stops the configure step with its message. CMake only reads it
# (string(JSON)):
#   qorvix_plan_get(OUT key...)          a value of the plan ("" for null; a list for an array)
#   qorvix_plan_interpreter(ID PREFIX)   an interpreter record as PREFIX<FIELD> variables
#   qorvix_plan_target(ID PREFIX)        a target record as PREFIX<FIELD> variables
#   qorvix_plan_toolchain(NAME PREFIX)   a toolchain record as PREFIX<FIELD> variables
#   qorvix_plan_missing_text(ID OUT)     a missing target's reason and fix, for messages
#   qorvix_plan_choice(VERSION PREFIX)   the interpreter chosen for an interpreter version
# and it sets QORVIX_PLAN_VERSIONS, the interpreter versions of the targets built (3.12,
# 3.14t); per target id the chosen interpreter's QORVIX_TARGET_<id>_PYTHON_* (below);
# and QORVIX_PLAN_NAMED_VERSIONS, the versions QORVIX_PYTHONS names. The debug variants'
# records are read by cmake/debug_variants.cmake.

set(QORVIX_DEBUG_PYTHONS "$ENV{QORVIX_DEBUG_PYTHONS}"
    CACHE STRING "Debug interpreters to build test variants for (';', ':' or blank separated)")
# Tools of the plan's toolchain records given by path instead of looked up.
set(QORVIX_GIVEN_TOOLS "" CACHE STRING "NAME.FIELD=PATH of each tool given, e.g. windows.c_compiler=/usr/bin/gcc")
set(QORVIX_PLAN "${PROJECT_BINARY_DIR}/qorvix_plan.json")

if(QORVIX_INTERPRETER_ROOT)
  message(STATUS "Debian testing's interpreters: ${QORVIX_INTERPRETER_ROOT}")
else()
  message(STATUS "Debian testing's interpreters: not available: ${QORVIX_INTERPRETER_ROOT_WHY_NOT}")
endif()

set(_plan_args --output "${QORVIX_PLAN}" --binary-dir "${PROJECT_BINARY_DIR}" --pythons-from "${_explicit_from}"
               --only-targets-from "${QORVIX_ONLY_TARGETS_FROM}")
if(QORVIX_INTERPRETER_ROOT)
  list(APPEND _plan_args --interpreter-root "${QORVIX_INTERPRETER_ROOT}")
elseif(QORVIX_INTERPRETER_ROOT_WHY_NOT)
  list(APPEND _plan_args --interpreter-root-why-not "${QORVIX_INTERPRETER_ROOT_WHY_NOT}")
endif()
foreach(_foreign IN LISTS QORVIX_FOREIGN_INTERPRETER_ROOTS)
  list(APPEND _plan_args --foreign-root "${_foreign}")
endforeach()
foreach(_entry IN LISTS _explicit)
  list(APPEND _plan_args --python "${_entry}")
endforeach()
foreach(_id IN LISTS _qorvix_only)
  list(APPEND _plan_args --only-target "${_id}")
endforeach()
string(REGEX REPLACE "[:; \t]+" ";" _plan_debug "${QORVIX_DEBUG_PYTHONS}")
foreach(_entry IN LISTS _plan_debug)
  list(APPEND _plan_args --debug-python "${_entry}")
endforeach()
foreach(_folder IN LISTS CMAKE_IGNORE_PATH CMAKE_SYSTEM_IGNORE_PATH)
  list(APPEND _plan_args --ignore-folder "${_folder}")
endforeach()
if(QORVIX_REQUIRE_ALL_TARGETS)
  list(APPEND _plan_args --require-all-targets)
endif()
foreach(_pair IN ITEMS "host-c-compiler|CMAKE_C_COMPILER" "host-cxx-compiler|CMAKE_CXX_COMPILER"
                       "host-objcopy|CMAKE_OBJCOPY")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _option)
  list(GET _pair 1 _variable)
  if(${_variable})
    list(APPEND _plan_args --${_option} "${${_variable}}")
  endif()
endforeach()
foreach(_entry IN LISTS QORVIX_GIVEN_TOOLS)
  list(APPEND _plan_args --tool "${_entry}")
endforeach()

execute_process(
  COMMAND "${QORVIX_TOOL_PYTHON}" "${PROJECT_SOURCE_DIR}/tools/write_plan.py" ${_plan_args}
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _plan_notes
  ERROR_VARIABLE _why
  ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the build cannot be planned: ${_why}")
endif()
file(GLOB _plan_sources "${PROJECT_SOURCE_DIR}/tools/qorvix_tools/plan/*.py")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND
             PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/write_plan.py" ${_plan_sources})
# The planner's warnings and notes, one per line: "warning<TAB>text" or "note<TAB>text".
string(REPLACE ";" "\\;" _plan_notes "${_plan_notes}")
string(REPLACE "\n" ";" _plan_notes "${_plan_notes}")
foreach(_line IN LISTS _plan_notes)
  if(_line MATCHES "^warning\t(.*)$")
    message(WARNING "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^note\t(.*)$")
    message(STATUS "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(READ "${QORVIX_PLAN}" QORVIX_PLAN_JSON)

function(qorvix_plan_get out_var)
  string(JSON type TYPE "${QORVIX_PLAN_JSON}" ${ARGN})
  if(type STREQUAL "ARRAY" OR type STREQUAL "OBJECT")
    # An array's items, or an object's keys, in order.
    set(how GET)
    if(type STREQUAL "OBJECT")
      set(how MEMBER)
    endif()
    string(JSON count LENGTH "${QORVIX_PLAN_JSON}" ${ARGN})
    set(value "")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(index RANGE ${last})
        string(JSON item ${how} "${QORVIX_PLAN_JSON}" ${ARGN} ${index})
        list(APPEND value "${item}")
      endforeach()
    endif()
  else()
    string(JSON value GET "${QORVIX_PLAN_JSON}" ${ARGN})
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# The interpreter record ID as PREFIX<FIELD>, FIELD one of KIND, VERSION, MICRO, BUILD,
# ARCHITECTURE, EXE, LAUNCHER, RUN_PREFIX, LIBRARY, EXT_SUFFIX, INCLUDE_DIRS, INCLUDE (the
# first of them), PREFIX, HOME, LINK_OPTIONS, FOUND_BY.
function(qorvix_plan_interpreter id prefix)
  foreach(
    pair IN
    ITEMS kind|KIND
          version|VERSION
          micro|MICRO
          build|BUILD
          architecture|ARCHITECTURE
          executable|EXE
          launcher|LAUNCHER
          run_prefix|RUN_PREFIX
          library|LIBRARY
          suffix|EXT_SUFFIX
          include_dirs|INCLUDE_DIRS
          prefix|PREFIX
          home|HOME
          link_options|LINK_OPTIONS
          program_options|PROGRAM_OPTIONS
          found_by|FOUND_BY)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 field)
    list(GET pair 1 name)
    qorvix_plan_get(value interpreters "${id}" ${field})
    set(${prefix}${name} "${value}" PARENT_SCOPE)
    if(name STREQUAL "INCLUDE_DIRS")
      list(GET value 0 first)
      set(${prefix}INCLUDE "${first}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The target record ID as PREFIX<FIELD>, FIELD one of PLATFORM, ARCHITECTURE, VERSION, STEM,
# FILE, SUFFIX, TOOLCHAIN, TEST_INTERPRETER, STATE, REASON, FIX (its status), INCLUDE_DIRS and
# HEADERS_FROM (where its interpreter headers are, and the id of the interpreter they come
# from; empty when it has none) and INTERPRETER_LIBRARY (the row's DLL name, "-" on Linux).
function(qorvix_plan_target id prefix)
  foreach(
    pair IN
    ITEMS platform|PLATFORM
          architecture|ARCHITECTURE
          version|VERSION
          stem|STEM
          file|FILE
          suffix|SUFFIX
          toolchain|TOOLCHAIN
          test_interpreter|TEST_INTERPRETER
          status.state|STATE
          status.reason|REASON
          status.fix|FIX
          row.interpreter_library|INTERPRETER_LIBRARY)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 path)
    list(GET pair 1 name)
    string(REPLACE "." ";" path "${path}")
    qorvix_plan_get(value targets "${id}" ${path})
    set(${prefix}${name} "${value}" PARENT_SCOPE)
  endforeach()
  string(JSON type TYPE "${QORVIX_PLAN_JSON}" targets "${id}" headers)
  set(include_dirs "")
  set(from "")
  if(type STREQUAL "OBJECT")
    qorvix_plan_get(include_dirs targets "${id}" headers include_dirs)
    qorvix_plan_get(from targets "${id}" headers from)
  endif()
  set(${prefix}INCLUDE_DIRS "${include_dirs}" PARENT_SCOPE)
  set(${prefix}HEADERS_FROM "${from}" PARENT_SCOPE)
endfunction()

# The toolchain record NAME as PREFIX<FIELD>, FIELD one of PLATFORM, ARCHITECTURE, FILE, CC,
# CXX, OBJCOPY, DLLTOOL (full paths, empty when missing), EMULATOR (how its programs run here,
# a list; empty when natively) and MISSING ("missing TOOL... (apt-get install -y PKG...)",
# empty when the toolchain is complete).
function(qorvix_plan_toolchain name prefix)
  foreach(pair IN ITEMS platform|PLATFORM architecture|ARCHITECTURE file|FILE c_compiler|CC cxx_compiler|CXX
                        objcopy|OBJCOPY dlltool|DLLTOOL emulator|EMULATOR)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 field)
    list(GET pair 1 name_of_field)
    qorvix_plan_get(value toolchains "${name}" ${field})
    set(${prefix}${name_of_field} "${value}" PARENT_SCOPE)
  endforeach()
  qorvix_plan_get(reason toolchains "${name}" status reason)
  set(missing "")
  if(NOT reason STREQUAL "")
    qorvix_plan_get(fix toolchains "${name}" status fix)
    set(missing "${reason} (${fix})")
  endif()
  set(${prefix}MISSING "${missing}" PARENT_SCOPE)
endfunction()

# The text of target ID's missing status for messages: "reason: fix", or "reason (fix)" when
# its toolchain is what is missing (the toolchain's own report), or the reason alone.
function(qorvix_plan_missing_text id out_var)
  qorvix_plan_get(reason targets "${id}" status reason)
  qorvix_plan_get(fix targets "${id}" status fix)
  qorvix_plan_get(toolchain targets "${id}" toolchain)
  qorvix_plan_get(toolchain_state toolchains "${toolchain}" status state)
  if(fix STREQUAL "")
    set(text "${reason}")
  elseif(toolchain_state STREQUAL "missing")
    set(text "${reason} (${fix})")
  else()
    set(text "${reason}: ${fix}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The plan's choice of an interpreter version VERSION (3.12, 3.14t) as PREFIX<FIELD>: EXE,
# MICRO, FOUND_BY and OTHERS (the executables of the other candidates that run, in order) of
# the interpreter chosen, or WHY_NOT (what supplies one) when there is none; ID is the chosen
# interpreter's id, or empty.
function(qorvix_plan_choice version prefix)
  foreach(field IN ITEMS ID EXE MICRO FOUND_BY OTHERS WHY_NOT)
    set(${prefix}${field} "" PARENT_SCOPE)
  endforeach()
  qorvix_plan_get(chosen choices "${version}" interpreter)
  if(chosen STREQUAL "")
    qorvix_plan_get(why_not choices "${version}" status fix)
    set(${prefix}WHY_NOT "${why_not}" PARENT_SCOPE)
    return()
  endif()
  qorvix_plan_get(exe interpreters "${chosen}" executable)
  qorvix_plan_get(micro interpreters "${chosen}" micro)
  qorvix_plan_get(found_by choices "${version}" found_by)
  qorvix_plan_get(other_ids choices "${version}" others)
  set(others "")
  foreach(other IN LISTS other_ids)
    qorvix_plan_get(other_exe interpreters "${other}" executable)
    list(APPEND others "${other_exe}")
  endforeach()
  foreach(pair IN ITEMS ID|chosen EXE|exe MICRO|micro FOUND_BY|found_by OTHERS|others)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 field)
    list(GET pair 1 variable)
    set(${prefix}${field} "${${variable}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The interpreter versions of the targets this configure builds (those the plan has a choice
# for), in table order: QORVIX_PLAN_VERSIONS, set with the targets' variables below.
qorvix_plan_get(_choice_versions choices)

# Per target id (QORVIX_ALL_TARGETS), its record's QORVIX_TARGET_<id>_{PLATFORM, ARCH,
# VERSION, SUFFIX, STEM, INTERPRETER_SOURCE}, and the interpreter of this machine the plan
# chose for the target's interpreter version, as QORVIX_TARGET_<id>_PYTHON_{EXE, MICRO,
# INCLUDE, INCLUDE_DIRS, EXT_SUFFIX, LIBRARY, LAUNCHER, LINK_OPTIONS, HOME}, or none of them
# when there is none: keyed by target, so that the targets of two ABI variants of one version
# never share a variable.
set(_plan_fields
    EXE
    MICRO
    INCLUDE
    INCLUDE_DIRS
    EXT_SUFFIX
    LIBRARY
    LAUNCHER
    LINK_OPTIONS
    HOME)
foreach(_version IN LISTS _choice_versions)
  qorvix_plan_get(_chosen choices "${_version}" interpreter)
  if(NOT _chosen STREQUAL "")
    qorvix_plan_interpreter("${_chosen}" "_plan_${_version}_")
  endif()
endforeach()
set(QORVIX_PLAN_VERSIONS "")
foreach(_id IN LISTS QORVIX_ALL_TARGETS)
  foreach(_pair IN ITEMS platform|PLATFORM architecture|ARCH version|VERSION suffix|SUFFIX stem|STEM
                         row.interpreter_source|INTERPRETER_SOURCE)
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _path)
    list(GET _pair 1 _name)
    string(REPLACE "." ";" _path "${_path}")
    qorvix_plan_get(QORVIX_TARGET_${_id}_${_name} targets "${_id}" ${_path})
  endforeach()
  set(_version "${QORVIX_TARGET_${_id}_VERSION}")
  qorvix_plan_get(_variant targets "${_id}" row abi_variant)
  if(NOT _variant STREQUAL "-")
    string(APPEND _version "${_variant}")
  endif()
  if(_version IN_LIST _choice_versions AND NOT _version IN_LIST QORVIX_PLAN_VERSIONS)
    list(APPEND QORVIX_PLAN_VERSIONS "${_version}")
  endif()
  foreach(_field IN LISTS _plan_fields)
    if(DEFINED _plan_${_version}_EXE)
      set(QORVIX_TARGET_${_id}_PYTHON_${_field} "${_plan_${_version}_${_field}}")
    else()
      unset(QORVIX_TARGET_${_id}_PYTHON_${_field})
    endif()
  endforeach()
endforeach()
qorvix_plan_get(QORVIX_PLAN_NAMED_VERSIONS named_versions)
