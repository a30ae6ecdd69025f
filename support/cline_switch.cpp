#include "support/cline_switch.h"
#include "support/exception_state.h"
#include "support/module_refs.h"

PyObject *__Pyx_PyDict_GetItemStr(PyObject *dict, PyObject *name) {
    // The interned name already carries its hash: look it up without hashing again.
    PyObject *res = _PyDict_GetItem_KnownHash(dict, name, ((PyASCIIObject *)name)->hash);
    if (!res) PyErr_Clear();
    return res;
}

PyObject *__Pyx_PyObject_GetAttrStr(PyObject *obj, PyObject *attr_name) {
    PyTypeObject *tp = Py_TYPE(obj);
    if (tp->tp_getattro) return tp->tp_getattro(obj, attr_name);
    return PyObject_GetAttr(obj, attr_name);
}

void __Pyx_PyObject_GetAttrStr_ClearAttributeError(void) {
    PyThreadState *__pyx_tstate = __Pyx_PyThreadState_Current;
    if (__Pyx_PyErr_ExceptionMatchesInState(__pyx_tstate, PyExc_AttributeError)) {
        __Pyx_ErrRestoreInState(__pyx_tstate, NULL, NULL, NULL);
    }
}

PyObject *__Pyx_PyObject_GetAttrStrNoError(PyObject *obj, PyObject *attr_name) {
    // The generic lookup can be asked not to raise for a missing attribute, which
    // spares making an exception object only to clear it.
    if (Py_TYPE(obj)->tp_getattro == PyObject_GenericGetAttr) {
        return _PyObject_GenericGetAttrWithDict(obj, attr_name, NULL, 1);
    }
    PyObject *result = __Pyx_PyObject_GetAttrStr(obj, attr_name);
    if (!result) __Pyx_PyObject_GetAttrStr_ClearAttributeError();
    return result;
}

int __Pyx_CLineForTraceback(PyThreadState *tstate, int c_line) {
    PyObject *use_cline;
    PyObject *ptype, *pvalue, *ptraceback;
    PyObject **qorvix_runtime_dict;
    if (!__Pyx_SharedRuntimeModule()) return c_line;
    __Pyx_ErrFetchInState(tstate, &ptype, &pvalue, &ptraceback);
    qorvix_runtime_dict = _PyObject_GetDictPtr(__Pyx_SharedRuntimeModule());
    // A module made without running its __init__ has an empty dictionary slot (before
    // 3.12); reading through it would dereference null, so it counts as having no slot.
    if (qorvix_runtime_dict && !*qorvix_runtime_dict) qorvix_runtime_dict = NULL;
    if (qorvix_runtime_dict) {
#if QORVIX_SWITCH_CACHES_DICT_VERSION
        static constinit PY_UINT64_T __pyx_dict_version = 0;
        static constinit PyObject *__pyx_dict_cached_value = NULL;
        if (((PyDictObject *)*qorvix_runtime_dict)->ma_version_tag == __pyx_dict_version) {
            use_cline = __pyx_dict_cached_value;
        } else {
            use_cline = __Pyx_PyDict_GetItemStr(*qorvix_runtime_dict, __Pyx_ClineSwitchName());
            __pyx_dict_cached_value = use_cline;
            __pyx_dict_version = ((PyDictObject *)*qorvix_runtime_dict)->ma_version_tag;
        }
#else
        use_cline = __Pyx_PyDict_GetItemStr(*qorvix_runtime_dict, __Pyx_ClineSwitchName());
#endif
    } else {
        PyObject *use_cline_obj =
            __Pyx_PyObject_GetAttrStrNoError(__Pyx_SharedRuntimeModule(), __Pyx_ClineSwitchName());
        if (use_cline_obj) {
            use_cline = PyObject_Not(use_cline_obj) ? Py_False : Py_True;
            Py_DECREF(use_cline_obj);
        } else {
            PyErr_Clear();
            use_cline = NULL;
        }
    }
    if (!use_cline) {
        c_line = 0;
        (void)PyObject_SetAttr(__Pyx_SharedRuntimeModule(), __Pyx_ClineSwitchName(), Py_False);
    } else if (use_cline == Py_False || (use_cline != Py_True && PyObject_Not(use_cline) != 0)) {
        c_line = 0;
    }
    __Pyx_ErrRestoreInState(tstate, ptype, pvalue, ptraceback);
    return c_line;
}
