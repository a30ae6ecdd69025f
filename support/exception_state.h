// Setting the pending exception aside and putting it back through the thread state's
// own fields, and matching it against an exception class without calling the
// interpreter in the common cases.
#pragma once

#include "compat/python_api.h"

void __Pyx_ErrFetchInState(PyThreadState *tstate, PyObject **type, PyObject **value, PyObject **tb);
void __Pyx_ErrRestoreInState(PyThreadState *tstate, PyObject *type, PyObject *value, PyObject *tb);
// Whether an exception is pending, read from the thread state without calling the interpreter.
int __Pyx_ErrOccurredInState(PyThreadState *tstate);

int __Pyx_InBases(PyTypeObject *a, PyTypeObject *b);
int __Pyx_IsSubtype(PyTypeObject *a, PyTypeObject *b);
int __Pyx_inner_PyErr_GivenExceptionMatches2(PyObject *err, PyObject *exc_type1, PyObject *exc_type2);
int __Pyx_PyErr_GivenExceptionMatches(PyObject *err, PyObject *exc_type);
int __Pyx_PyErr_ExceptionMatchesInState(PyThreadState *tstate, PyObject *err);
