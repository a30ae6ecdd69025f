#include "support/exception_state.h"

#if QORVIX_PENDING_EXCEPTION_IS_OBJECT

void __Pyx_ErrFetchInState(PyThreadState *tstate, PyObject **type, PyObject **value, PyObject **tb) {
    PyObject *exc = tstate->current_exception;
    tstate->current_exception = NULL;
    *value = exc;
    *type = NULL;
    *tb = NULL;
    if (exc) {
        *type = (PyObject *)Py_TYPE(exc);
        // The exception's own reference moves out of the thread state, but its type and traceback
        // are read from inside it, so each needs a new reference for the caller to own.
        Py_INCREF(*type);
        *tb = ((PyBaseExceptionObject *)exc)->traceback;
        Py_XINCREF(*tb);
    }
}

void __Pyx_ErrRestoreInState(PyThreadState *tstate, PyObject *type, PyObject *value, PyObject *tb) {
    if (value && ((PyBaseExceptionObject *)value)->traceback != tb) {
        (void)PyException_SetTraceback(value, tb);
    }
    PyObject *tmp_value = tstate->current_exception;
    tstate->current_exception = value;
    Py_XDECREF(tmp_value);
    Py_XDECREF(type);
    Py_XDECREF(tb);
}

#else

void __Pyx_ErrFetchInState(PyThreadState *tstate, PyObject **type, PyObject **value, PyObject **tb) {
    *type = tstate->curexc_type;
    *value = tstate->curexc_value;
    *tb = tstate->curexc_traceback;
    tstate->curexc_type = NULL;
    tstate->curexc_value = NULL;
    tstate->curexc_traceback = NULL;
}

void __Pyx_ErrRestoreInState(PyThreadState *tstate, PyObject *type, PyObject *value, PyObject *tb) {
    PyObject *tmp_type = tstate->curexc_type;
    PyObject *tmp_value = tstate->curexc_value;
    PyObject *tmp_tb = tstate->curexc_traceback;
    // All stores before the first release: a release may run arbitrary code.
    tstate->curexc_type = type;
    tstate->curexc_value = value;
    tstate->curexc_traceback = tb;
    Py_XDECREF(tmp_type);
    Py_XDECREF(tmp_value);
    Py_XDECREF(tmp_tb);
}

#endif

int __Pyx_ErrOccurredInState(PyThreadState *tstate) {
#if QORVIX_PENDING_EXCEPTION_IS_OBJECT
    return tstate->current_exception != NULL;
#else
    return tstate->curexc_type != NULL;
#endif
}

int __Pyx_InBases(PyTypeObject *a, PyTypeObject *b) {
    while (a) {
        a = a->tp_base;
        if (a == b) return 1;
    }
    // The chain has run out, and object still counts as a base even where tp_base was never filled
    // in.
    return b == &PyBaseObject_Type;
}

int __Pyx_IsSubtype(PyTypeObject *a, PyTypeObject *b) {
    if (a == b) return 1;
    PyObject *mro = a->tp_mro;
    if (mro) {
        Py_ssize_t n = PyTuple_GET_SIZE(mro);
        // The resolution order also holds bases that the tp_base chain misses: for class C(A, B)
        // with unrelated A and B, that chain follows only one of them.
        for (Py_ssize_t i = 0; i < n; i++) {
            if (PyTuple_GET_ITEM(mro, i) == (PyObject *)b) return 1;
        }
        return 0;
    }
    // Not ready yet: walk the single-base chain instead.
    return __Pyx_InBases(a, b);
}

int __Pyx_inner_PyErr_GivenExceptionMatches2(PyObject *err, PyObject *exc_type1, PyObject *exc_type2) {
    // A null first class is skipped, which lets the single-class caller share this code.
    int res = exc_type1 ? __Pyx_IsSubtype((PyTypeObject *)err, (PyTypeObject *)exc_type1) : 0;
    if (!res) res = __Pyx_IsSubtype((PyTypeObject *)err, (PyTypeObject *)exc_type2);
    return res;
}

int __Pyx_PyErr_GivenExceptionMatches(PyObject *err, PyObject *exc_type) {
    if (err == exc_type) return 1;
    if (PyExceptionClass_Check(err) && PyExceptionClass_Check(exc_type)) {
        return __Pyx_inner_PyErr_GivenExceptionMatches2(err, NULL, exc_type);
    }
    return PyErr_GivenExceptionMatches(err, exc_type);
}

int __Pyx_PyErr_ExceptionMatchesInState(PyThreadState *tstate, PyObject *err) {
#if QORVIX_PENDING_EXCEPTION_IS_OBJECT
    PyObject *current = tstate->current_exception;
    if (!current) return 0;
    PyObject *exc_type = (PyObject *)Py_TYPE(current);
    if (exc_type == err) return 1;
#else
    PyObject *exc_type = tstate->curexc_type;
    if (exc_type == err) return 1;
    // With nothing pending there is no type to inspect, so this returns before the class check
    // reads through the pointer.
    if (!exc_type) return 0;
#endif
    return __Pyx_PyErr_GivenExceptionMatches(exc_type, err);
}
