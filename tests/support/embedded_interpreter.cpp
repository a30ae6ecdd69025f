/*
 * Starts one interpreter for the whole test program and gives the tests a direct view of its
 * pending exception. The environment is registered during static initialisation and set up by
 * RUN_ALL_TESTS, so the helpers may be called from tests but not from static initialisers.
 * raise_from_python leaves its exception pending, and pending_view then reads it without taking
 * references.
 */
#include "tests/support/embedded_interpreter.h"

#include <gtest/gtest.h>

PyThreadState *current_tstate() {
    return __Pyx_PyThreadState_Current;
}

PendingView pending_view() {
    PyThreadState *tstate = current_tstate();
#if QORVIX_PENDING_EXCEPTION_IS_OBJECT
    PyObject *exc = tstate->current_exception;
    if (!exc) return {nullptr, nullptr, nullptr};
    // Only the instance is stored in this layout, so its type and traceback are read out of it.
    return {(PyObject *)Py_TYPE(exc), exc, ((PyBaseExceptionObject *)exc)->traceback};
#else
    return {tstate->curexc_type, tstate->curexc_value, tstate->curexc_traceback};
#endif
}

void expect_same_pending(const PendingView &after, const PendingView &before, const char *what) {
    EXPECT_EQ(after.type, before.type) << what;
    EXPECT_EQ(after.value, before.value) << what;
    EXPECT_EQ(after.traceback, before.traceback) << what;
}

void raise_from_python(PyObject *exception_type, const char *message) {
    PyObject *globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "exception_type", exception_type);
    PyObject *text = PyUnicode_FromString(message);
    PyDict_SetItemString(globals, "message", text);
    Py_DECREF(text);
    PyObject *result = PyRun_String("raise exception_type(message)", Py_file_input, globals, globals);
    // The raise makes result null, hence the X form. The traceback's frame keeps globals alive
    // after the release below.
    Py_XDECREF(result);
    Py_DECREF(globals);
}

PyObject *new_exception_class(const char *name, PyObject *base) {
    return PyErr_NewException(name, base, nullptr);
}

namespace {

class EmbeddedInterpreter : public ::testing::Environment {
public:
    void SetUp() override {
        // Zero leaves Python's signal handlers out, so Ctrl-C still ends the test run.
        Py_InitializeEx(0);
    }
    // Not finalised: the code-object cache keeps its objects for the life of the process,
    // as it does in an interpreter that loaded the module.
};

// GoogleTest owns and deletes the environment; the constant exists so that registration runs
// before main.
const auto *const registered = ::testing::AddGlobalTestEnvironment(new EmbeddedInterpreter);

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
