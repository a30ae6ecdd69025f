# The build's plan (tools/write_plan.py, tools/qorvix_tools/plan/): one record per target and
# per interpreter, made once at every configure step from the tables, the roots' tables, the
# toolchain files and the settings resolved above, and written to QORVIX_PLAN. A setting the
# planner cannot plan for stops the configure step with its message.

set(QORVIX_DEBUG_PYTHONS "$ENV{QORVIX_DEBUG_PYTHONS}"
    CACHE STRING "Debug interpreters to build test variants for (';', ':' or blank separated)")
set(QORVIX_PLAN "${PROJECT_BINARY_DIR}/qorvix_plan.json")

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
                       "host-objcopy|CMAKE_OBJCOPY" "windows-missing|QORVIX_WINDOWS_TOOLCHAIN_MISSING")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _option)
  list(GET _pair 1 _variable)
  if(${_variable})
    list(APPEND _plan_args --${_option} "${${_variable}}")
  endif()
endforeach()
foreach(_pair IN ITEMS "c_compiler|QORVIX_MINGW_CC" "cxx_compiler|QORVIX_MINGW_CXX" "objcopy|QORVIX_MINGW_OBJCOPY"
                       "dlltool|QORVIX_MINGW_DLLTOOL")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _field)
  list(GET _pair 1 _variable)
  if(${_variable})
    list(APPEND _plan_args --windows-tool "${_field}=${${_variable}}")
  endif()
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
