// The switch's lookups that Python cannot reach: a missing "qorvix_runtime", and the
// attribute helpers with types whose own lookup raises.

// The interpreter's headers first: they set feature macros that the standard headers read.
#include "compat/python_api.h"

#include <gtest/gtest.h>

#include "support/cline_switch.h"
#include "tests/support/embedded_interpreter.h"
#include "tests/support/unit_module.h"

namespace {

// Borrowed: a test sets it before any lookup on the type below and keeps the class alive for as
// long as lookups may raise it.
PyObject *raised_by_lookup = nullptr;

PyObject *raising_getattro(PyObject *, PyObject *name) {
    PyErr_SetObject(raised_by_lookup, name);
    return nullptr;
}

// A readied type whose own attribute lookup raises raised_by_lookup.
PyTypeObject raising_lookup_type = {PyVarObject_HEAD_INIT(nullptr, 0) "unit.RaisingLookup"};

PyObject *new_raising_lookup_object() {
    // A null tp_getattro marks the type as not set up yet, since the static type is readied once
    // and then shared by the tests. The slot must be filled before PyType_Ready, which would
    // otherwise inherit the generic lookup from object.
    if (!raising_lookup_type.tp_getattro) {
        raising_lookup_type.tp_basicsize = sizeof(PyObject);
        raising_lookup_type.tp_flags = Py_TPFLAGS_DEFAULT;
        raising_lookup_type.tp_getattro = raising_getattro;
        raising_lookup_type.tp_new = PyType_GenericNew;
        if (PyType_Ready(&raising_lookup_type) < 0) return nullptr;
    }
    return PyObject_CallObject((PyObject *)&raising_lookup_type, nullptr);
}

class Switch : public ::testing::Test {
protected:
    PyObject *name = nullptr;
    void SetUp() override {
        name = PyUnicode_InternFromString("cline_in_traceback");
        ASSERT_NE(PyObject_Hash(name), -1);
        unit_module.n_s_cline_in_traceback = name;
    }
    void TearDown() override {
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        PyErr_Clear();
        unit_module.qorvix_runtime = nullptr;
        unit_module.n_s_cline_in_traceback = nullptr;
        Py_XDECREF(name);
    }
};

TEST_F(Switch, WithoutTheSharedModuleTheLineIsShownAndNothingSetAside) {
    unit_module.qorvix_runtime = nullptr;
    raise_from_python(PyExc_KeyError, "pending");
    PendingView before = pending_view();
    EXPECT_EQ(__Pyx_CLineForTraceback(current_tstate(), 698), 698);
    expect_same_pending(pending_view(), before);
    PyErr_Clear();
}

TEST_F(Switch, MissingAttributeWithoutRaising) {
    // Calls type("Plain", (object,), {}). Instances of such a class have a __dict__, which the
    // PyObject_SetAttr further down needs.
    PyObject *plain_class = PyObject_CallFunction((PyObject *)&PyType_Type, "s(O){}", "Plain", &PyBaseObject_Type);
    ASSERT_NE(plain_class, nullptr);
    PyObject *plain = PyObject_CallObject(plain_class, nullptr);
    ASSERT_EQ(Py_TYPE(plain)->tp_getattro, PyObject_GenericGetAttr);
    PyObject *module = PyModule_New("unit_module");  // a lookup of its own that raises
    ASSERT_NE(Py_TYPE(module)->tp_getattro, PyObject_GenericGetAttr);
    // A subclass, so the helper has to match AttributeError as except does; comparing the type for
    // identity would leave this one pending.
    raised_by_lookup = new_exception_class("unit.SubAttributeError", PyExc_AttributeError);
    PyObject *raising = new_raising_lookup_object();
    ASSERT_NE(raising, nullptr);

    // Three ways to miss: the generic lookup, a type with its own lookup that raises
    // AttributeError, and one that raises a subclass of it. Each must give null with nothing
    // pending.
    for (PyObject *obj : {plain, module, raising}) {
        EXPECT_EQ(__Pyx_PyObject_GetAttrStrNoError(obj, name), nullptr) << Py_TYPE(obj)->tp_name;
        EXPECT_EQ(PyErr_Occurred(), nullptr) << Py_TYPE(obj)->tp_name;
    }
    // Found attributes come back as new references.
    PyObject_SetAttr(plain, name, Py_True);
    // Read after the attribute is stored, so the instance's own reference is already counted and
    // only the lookup can add one.
    Py_ssize_t count = Py_REFCNT(Py_True);
    PyObject *found = __Pyx_PyObject_GetAttrStrNoError(plain, name);
    EXPECT_EQ(found, Py_True);
#if PY_VERSION_HEX < 0x030C0000
    EXPECT_EQ(Py_REFCNT(Py_True), count + 1);
#else
    (void)count;  // True is immortal from 3.12
#endif
    Py_XDECREF(found);
    for (PyObject *o : {plain, plain_class, module, raising, raised_by_lookup}) Py_DECREF(o);
}

TEST_F(Switch, OtherLookupErrorsStayPending) {
    raised_by_lookup = PyExc_KeyError;
    PyObject *raising = new_raising_lookup_object();
    ASSERT_NE(raising, nullptr);
    // Null alone does not tell a missing attribute from a failed lookup; callers have to ask
    // PyErr_Occurred as well.
    EXPECT_EQ(__Pyx_PyObject_GetAttrStrNoError(raising, name), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    PyErr_Clear();
    // A pending error that is not an AttributeError is left alone by the clearing step.
    PyErr_SetString(PyExc_KeyError, "kept");
    __Pyx_PyObject_GetAttrStr_ClearAttributeError();
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    PyErr_Clear();
    Py_DECREF(raising);
}

TEST_F(Switch, DictionaryLookupOfAMissingKey) {
    PyObject *dict = PyDict_New();
    EXPECT_EQ(__Pyx_PyDict_GetItemStr(dict, name), nullptr);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    PyDict_SetItem(dict, name, Py_False);
    // The result is borrowed from the dictionary, unlike that of the attribute helper, so it is
    // not released here.
    EXPECT_EQ(__Pyx_PyDict_GetItemStr(dict, name), Py_False);
    Py_DECREF(dict);
}

}  // namespace
