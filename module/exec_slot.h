// The execution slot: adopts the module, fills the module state and runs the body.
#pragma once

#include "compat/python_api.h"

int __pyx_pymod_exec_test_qorvix(PyObject *__pyx_pyinit_module);
