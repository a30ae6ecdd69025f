// What failure reporting (support/module_refs.h) reads of this module: fields of its state
// and its native source path.
#pragma once

#include "module/state.h"
#include "module/texts.h"

static inline PyObject *__Pyx_ModuleDict(void) {
    return __pyx_d;
}
static inline PyObject *__Pyx_SharedRuntimeModule(void) {
    return __pyx_qorvix_runtime;
}
static inline PyObject *__Pyx_ClineSwitchName(void) {
    return __pyx_n_s_cline_in_traceback;
}
static const char __pyx_cfilenm[] = QORVIX_NATIVE_SOURCE_PATH;
static inline const char *__Pyx_NativeSourcePath(void) {
    return __pyx_cfilenm;
}
