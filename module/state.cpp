#include "module/state.h"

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
