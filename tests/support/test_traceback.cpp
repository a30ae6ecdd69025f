// Traceback entries for failures that the module's own import cannot produce: no
// native line, and no "qorvix_runtime" fetched yet.

// The interpreter's headers first: they set feature macros that the standard headers read.
#include "compat/python_api.h"

#include <gtest/gtest.h>

#include <string>

#include "support/code_cache.h"
#include "support/traceback.h"
#include "tests/support/embedded_interpreter.h"
#include "tests/support/unit_module.h"

namespace {

std::string text_attribute(PyObject *obj, const char *path0, const char *path1) {
    PyObject *inner = PyObject_GetAttrString(obj, path0);
    PyObject *text = inner ? PyObject_GetAttrString(inner, path1) : nullptr;
    std::string result = text && PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : "";
    Py_XDECREF(text);
    Py_XDECREF(inner);
    PyErr_Clear();
    return result;
}

// The first traceback entry of the pending exception (the one added last, since entries
// are added in front as the exception travels outwards): code name, file and line.
struct Entry {
    std::string name, file;
    long line;
    int entries;
};

Entry first_entry() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Entry entry = {"", "", -1, 0};
    if (tb) {
        PyObject *frame = PyObject_GetAttrString(tb, "tb_frame");
        entry.name = text_attribute(frame, "f_code", "co_name");
        entry.file = text_attribute(frame, "f_code", "co_filename");
        Py_XDECREF(frame);
        PyObject *line = PyObject_GetAttrString(tb, "tb_lineno");
        entry.line = PyLong_AsLong(line);
        Py_XDECREF(line);
    }
    for (PyObject *current = tb; current && current != Py_None;
         current = (PyObject *)((PyTracebackObject *)current)->tb_next) {
        entry.entries++;
    }
    PyErr_Restore(type, value, tb);
    return entry;
}

class Traceback : public ::testing::Test {
protected:
    PyObject *runtime = nullptr;
    void SetUp() override {
        __pyx_code_cache = {0, 0, nullptr};
        // Globals like a module's: the frame looks up both names.
        runtime = PyModule_New("qorvix_runtime");
        PyObject *module = PyModule_New("unit_module");
        unit_module.d = PyModule_GetDict(module);
        Py_INCREF(unit_module.d);
        Py_DECREF(module);
        PyDict_SetItemString(unit_module.d, "__builtins__", PyEval_GetBuiltins());
        unit_module.n_s_cline_in_traceback = PyUnicode_InternFromString("cline_in_traceback");
        PyObject_Hash(unit_module.n_s_cline_in_traceback);
    }
    void TearDown() override {
        PyErr_Clear();
        unit_module.qorvix_runtime = nullptr;
        Py_CLEAR(runtime);
        Py_CLEAR(unit_module.d);
        Py_CLEAR(unit_module.n_s_cline_in_traceback);
    }
};

TEST_F(Traceback, NoNativeLineLeavesTheSwitchAlone) {
    // Consulting the switch would write False into the missing attribute.
    unit_module.qorvix_runtime = runtime;
    raise_from_python(PyExc_KeyError, "failed");
    int entries_before = first_entry().entries;
    __Pyx_AddTraceback("init unit", 0, 1, "unit.py");
    Entry entry = first_entry();
    EXPECT_EQ(entry.entries, entries_before + 1);
    EXPECT_EQ(entry.name, "init unit");
    EXPECT_EQ(entry.file, "unit.py");
    EXPECT_EQ(entry.line, 1);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    ASSERT_EQ(__pyx_code_cache.count, 1);
    EXPECT_EQ(__pyx_code_cache.entries[0].code_line, 1);
    EXPECT_FALSE(PyObject_HasAttrString(runtime, "cline_in_traceback"));
}

TEST_F(Traceback, WithoutTheSharedModuleTheNativeLineIsShown) {
    unit_module.qorvix_runtime = nullptr;
    raise_from_python(PyExc_KeyError, "failed");
    __Pyx_AddTraceback("init unit", 698, 1, "unit.py");
    Entry entry = first_entry();
    EXPECT_EQ(entry.name, "init unit (" UNIT_NATIVE_SOURCE_PATH ":698)");
    EXPECT_EQ(entry.line, 1);
    ASSERT_EQ(__pyx_code_cache.count, 1);
    EXPECT_EQ(__pyx_code_cache.entries[0].code_line, -698);
    EXPECT_FALSE(PyObject_HasAttrString(runtime, "cline_in_traceback"));
}

}  // namespace
