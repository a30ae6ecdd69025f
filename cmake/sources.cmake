# The one native source tree, compiled into every deliverable, and where its sources find
# each other and the generated headers (cmake/contract_headers.cmake).

set(QORVIX_MODULE_SOURCES
    module/entry.cpp
    module/state.cpp
    module/name_table.cpp
    module/create_slot.cpp
    module/exec_slot.cpp
    module/registry.cpp
    module/version_check.cpp
    support/exception_state.cpp
    support/cline_switch.cpp
    support/code_cache.cpp
    support/traceback.cpp)
list(TRANSFORM QORVIX_MODULE_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

# The generated headers are included as "module/<table>.h" through the one include path of
# the build tree; the module's header supplies what failure reporting reads of it (see
# support/module_refs.h).
set(QORVIX_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated")
set(QORVIX_MODULE_INCLUDE_DIRS "${PROJECT_SOURCE_DIR}" "${QORVIX_GENERATED_INCLUDE_DIR}")
set(QORVIX_MODULE_DEFINITIONS "QORVIX_SUPPORT_MODULE_REFS=\"module/support_refs.h\"")
