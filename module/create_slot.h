// The creation slot: one interpreter per process, one module object, spec copied in.
#pragma once

#include "compat/python_api.h"

int __Pyx_check_single_interpreter(void);
int __Pyx_copy_spec_to_module(PyObject *spec, PyObject *moddict, const char *from_name, const char *to_name,
                              int allow_none);
PyObject *__pyx_pymod_create(PyObject *spec, PyModuleDef *def);
