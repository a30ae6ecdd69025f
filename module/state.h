// Process-wide module state: the one module object and the references the
// execution slot stores. All of it relies on the interpreter's global lock.
#pragma once

#include "compat/python_api.h"

struct __pyx_mstate {
    PyObject *__pyx_d;
    PyObject *__pyx_b;
    PyObject *__pyx_qorvix_runtime;
    PyObject *__pyx_empty_tuple;
    PyObject *__pyx_empty_bytes;
    PyObject *__pyx_empty_unicode;
    PyObject *__pyx_n_s_;
    PyObject *__pyx_n_s_cline_in_traceback;
    PyObject *__pyx_n_s_main;
    PyObject *__pyx_n_s_name;
    PyObject *__pyx_n_s_test;
    // Registry keys, each with its hash stored: "builtins" and "qorvix_runtime", made by the
    // steps that look those modules up, and the module's own full name, made with the names.
    PyObject *__pyx_kp_s_builtins;
    PyObject *__pyx_kp_s_qorvix_runtime;
    PyObject *__pyx_kp_s_module_full_name;
};

extern __pyx_mstate __pyx_mstate_global_static;
static constexpr __pyx_mstate *__pyx_mstate_global = &__pyx_mstate_global_static;

#define __pyx_d (__pyx_mstate_global->__pyx_d)
#define __pyx_b (__pyx_mstate_global->__pyx_b)
#define __pyx_qorvix_runtime (__pyx_mstate_global->__pyx_qorvix_runtime)
#define __pyx_empty_tuple (__pyx_mstate_global->__pyx_empty_tuple)
#define __pyx_empty_bytes (__pyx_mstate_global->__pyx_empty_bytes)
#define __pyx_empty_unicode (__pyx_mstate_global->__pyx_empty_unicode)
#define __pyx_n_s_ (__pyx_mstate_global->__pyx_n_s_)
#define __pyx_n_s_cline_in_traceback (__pyx_mstate_global->__pyx_n_s_cline_in_traceback)
#define __pyx_n_s_main (__pyx_mstate_global->__pyx_n_s_main)
#define __pyx_n_s_name (__pyx_mstate_global->__pyx_n_s_name)
#define __pyx_n_s_test (__pyx_mstate_global->__pyx_n_s_test)
#define __pyx_kp_s_builtins (__pyx_mstate_global->__pyx_kp_s_builtins)
#define __pyx_kp_s_qorvix_runtime (__pyx_mstate_global->__pyx_kp_s_qorvix_runtime)
#define __pyx_kp_s_module_full_name (__pyx_mstate_global->__pyx_kp_s_module_full_name)

// The one module object, owned with one strong reference while adopted.
extern PyObject *__pyx_m;

// Drops the module object and every reference the state holds, leaving them all null,
// so that a later attempt starts from an empty state. Everything is detached before the
// first release: code that a release runs (a finaliser, even a nested import) finds the
// state empty, and what it stores there is not released here.
void __Pyx_ReleaseModuleState(void);

// Non-zero makes the module run as "__main__". On Linux it is exported so that an
// embedding process can set it before the import; on Windows nothing can reach it.
#ifdef _WIN32
extern int __pyx_module_is_main_qorvix_nelt__test_qorvix;
#else
extern "C" __attribute__((visibility("default"))) int __pyx_module_is_main_qorvix_nelt__test_qorvix;
#endif
