// The process-wide switch cline_in_traceback of "qorvix_runtime": whether traceback
// entries show the native source line.
#pragma once

#include "compat/python_api.h"

PyObject *__Pyx_PyDict_GetItemStr(PyObject *dict, PyObject *name);
PyObject *__Pyx_PyObject_GetAttrStr(PyObject *obj, PyObject *attr_name);
void __Pyx_PyObject_GetAttrStr_ClearAttributeError(void);
PyObject *__Pyx_PyObject_GetAttrStrNoError(PyObject *obj, PyObject *attr_name);
int __Pyx_CLineForTraceback(PyThreadState *tstate, int c_line);
