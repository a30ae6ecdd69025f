#include "module/state.h"

constinit __pyx_mstate __pyx_mstate_global_static = {};
constinit PyObject *__pyx_m = nullptr;

// Takes the reference a field holds, leaving the field null.
static PyObject *__Pyx_TakeReference(PyObject **field) {
    PyObject *reference = *field;
    *field = nullptr;
    return reference;
}

// Field by field, through the state's accessors: a copy or a clear of the whole record is
// a block copy, which compilers may make a call to the C library's memcpy or memset.
void __Pyx_ReleaseModuleState(void) {
    PyObject *const held[] = {
        __Pyx_TakeReference(&__pyx_m),
        __Pyx_TakeReference(&__pyx_d),
        __Pyx_TakeReference(&__pyx_b),
        __Pyx_TakeReference(&__pyx_qorvix_runtime),
        __Pyx_TakeReference(&__pyx_empty_tuple),
        __Pyx_TakeReference(&__pyx_empty_bytes),
        __Pyx_TakeReference(&__pyx_empty_unicode),
        __Pyx_TakeReference(&__pyx_n_s_),
        __Pyx_TakeReference(&__pyx_n_s_cline_in_traceback),
        __Pyx_TakeReference(&__pyx_n_s_main),
        __Pyx_TakeReference(&__pyx_n_s_name),
        __Pyx_TakeReference(&__pyx_n_s_test),
        __Pyx_TakeReference(&__pyx_kp_s_builtins),
        __Pyx_TakeReference(&__pyx_kp_s_qorvix_runtime),
        __Pyx_TakeReference(&__pyx_kp_s_module_full_name),
    };
    // The record is references and nothing else, and every one of them is taken above.
    static_assert(sizeof(held) == sizeof(__pyx_m) + sizeof(__pyx_mstate), "every field of the state is released");
    for (PyObject *reference : held) Py_XDECREF(reference);
}

// Linkage and visibility come from the declaration in state.h.
constinit int __pyx_module_is_main_qorvix_nelt__test_qorvix = 0;
