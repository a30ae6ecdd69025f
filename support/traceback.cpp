#include "support/traceback.h"
#include "support/cline_switch.h"
#include "support/code_cache.h"
#include "support/exception_state.h"
#include "support/module_refs.h"

PyCodeObject *__Pyx_CreateCodeObjectForTraceback(const char *funcname, int c_line, int py_line, const char *filename) {
    PyObject *py_funcname = NULL;
    if (c_line) {
        py_funcname = PyUnicode_FromFormat("%s (%s:%d)", funcname, __Pyx_NativeSourcePath(), c_line);
        if (!py_funcname) return NULL;
        funcname = PyUnicode_AsUTF8(py_funcname);
        if (!funcname) {
            Py_DECREF(py_funcname);
            return NULL;
        }
    }
    PyCodeObject *py_code = PyCode_NewEmpty(filename, funcname, py_line);
    // Only now: funcname may point into py_funcname.
    Py_XDECREF(py_funcname);
    return py_code;
}

void __Pyx_AddTraceback(const char *funcname, int c_line, int py_line, const char *filename) {
    PyCodeObject *py_code = NULL;
    PyFrameObject *py_frame = NULL;
    PyThreadState *tstate = __Pyx_PyThreadState_Current;
    if (c_line) c_line = __Pyx_CLineForTraceback(tstate, c_line);
    const int line_key = c_line ? -c_line : py_line;
    py_code = __pyx_find_code_object(line_key);
    // Making the code object and the frame can run Python code (a key of the globals whose
    // __eq__ is Python), which must not start with an exception pending: set it aside.
    PyObject *ptype, *pvalue, *ptraceback;
    __Pyx_ErrFetchInState(tstate, &ptype, &pvalue, &ptraceback);
    if (!py_code) {
        py_code = __Pyx_CreateCodeObjectForTraceback(funcname, c_line, py_line, filename);
        if (!py_code) {
            // The failed creation's exception replaces the one set aside.
            Py_XDECREF(ptype);
            Py_XDECREF(pvalue);
            Py_XDECREF(ptraceback);
            return;
        }
        __pyx_insert_code_object(line_key, py_code);
    }
    py_frame = PyFrame_New(tstate, py_code, __Pyx_ModuleDict(), NULL);
    if (!py_frame && __Pyx_ErrOccurredInState(tstate)) {
        // The frame's own exception is the one reported, as when the code object fails.
        Py_XDECREF(ptype);
        Py_XDECREF(pvalue);
        Py_XDECREF(ptraceback);
    } else {
        __Pyx_ErrRestoreInState(tstate, ptype, pvalue, ptraceback);
        if (py_frame) {
            py_frame->f_lineno = py_line;
            (void)PyTraceBack_Here(py_frame);
        }
    }
    Py_XDECREF(py_code);
    Py_XDECREF(py_frame);
}
