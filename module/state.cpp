#include "module/state.h"
#include "module/texts.h"
#include "support/module_refs.h"

constinit __pyx_mstate __pyx_mstate_global_static = {};
constinit PyObject *__pyx_m = nullptr;

// The state's fields as one array: the record is references and nothing else.
struct __pyx_mstate_references {
    PyObject *field[sizeof(__pyx_mstate) / sizeof(PyObject *)];
};

void __Pyx_ReleaseModuleState(void) {
    const __pyx_mstate_references held = __builtin_bit_cast(__pyx_mstate_references, __pyx_mstate_global_static);
    PyObject *module = __pyx_m;
    __pyx_mstate_global_static = __pyx_mstate{};
    __pyx_m = nullptr;
    Py_XDECREF(module);
    for (PyObject *reference : held.field) Py_XDECREF(reference);
}

// Linkage and visibility come from the declaration in state.h.
constinit int __pyx_module_is_main_qorvix_nelt__test_qorvix = 0;

// What failure reporting reads of this module.
PyObject *__Pyx_ModuleDict(void) {
    return __pyx_d;
}
PyObject *__Pyx_SharedRuntimeModule(void) {
    return __pyx_cython_runtime;
}
PyObject *__Pyx_ClineSwitchName(void) {
    return __pyx_n_s_cline_in_traceback;
}
static const char __pyx_cfilenm[] = QORVIX_NATIVE_SOURCE_PATH;
const char *__Pyx_NativeSourcePath(void) {
    return __pyx_cfilenm;
}
