// Helpers shared by the unit tests: the embedded interpreter and direct views of the
// pending exception that change no reference count.
#pragma once

#include "compat/python_api.h"

PyThreadState *current_tstate();

// The pending exception as the thread state holds it, borrowed; nulls when none.
struct PendingView {
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
};
PendingView pending_view();

// Expects after to hold the very type, value and traceback objects of before.
void expect_same_pending(const PendingView &after, const PendingView &before, const char *what = "");

// Raises exception_type(message) from Python code, so that it carries a traceback.
void raise_from_python(PyObject *exception_type, const char *message);

// A new exception class derived from base, made through the interpreter.
PyObject *new_exception_class(const char *name, PyObject *base);
