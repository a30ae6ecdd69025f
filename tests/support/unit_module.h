// The unit tests' stand-in for the module that failure reporting is built into: the
// fields it reads, set by each test. The native source path of frame names is
// UNIT_NATIVE_SOURCE_PATH.
#pragma once

#include "support/module_refs.h"

struct UnitModule {
    PyObject *d;
    PyObject *cython_runtime;
    PyObject *n_s_cline_in_traceback;
};
extern UnitModule unit_module;

#define UNIT_NATIVE_SOURCE_PATH "unit/native_source.cpp"
