#include "tests/support/unit_module.h"

UnitModule unit_module = {nullptr, nullptr, nullptr};

PyObject *__Pyx_ModuleDict(void) {
    return unit_module.d;
}
PyObject *__Pyx_SharedRuntimeModule(void) {
    return unit_module.cython_runtime;
}
PyObject *__Pyx_ClineSwitchName(void) {
    return unit_module.n_s_cline_in_traceback;
}
const char *__Pyx_NativeSourcePath(void) {
    return UNIT_NATIVE_SOURCE_PATH;
}
