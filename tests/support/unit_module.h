// The unit tests' stand-in for the module that failure reporting is built into: the
// fields it reads, set by each test, supplied as support/module_refs.h asks. The native
// source path of frame names is UNIT_NATIVE_SOURCE_PATH.
#pragma once

#include "compat/python_api.h"

struct UnitModule {
    PyObject *d;
    PyObject *qorvix_runtime;
    PyObject *n_s_cline_in_traceback;
};
extern UnitModule unit_module;

#define UNIT_NATIVE_SOURCE_PATH "unit/native_source.cpp"

static inline PyObject *__Pyx_ModuleDict(void) {
    return unit_module.d;
}
static inline PyObject *__Pyx_SharedRuntimeModule(void) {
    return unit_module.qorvix_runtime;
}
static inline PyObject *__Pyx_ClineSwitchName(void) {
    return unit_module.n_s_cline_in_traceback;
}
static inline const char *__Pyx_NativeSourcePath(void) {
    return UNIT_NATIVE_SOURCE_PATH;
}
