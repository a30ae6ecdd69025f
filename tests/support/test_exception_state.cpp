// Setting the pending exception aside and putting it back through the thread state.

// The interpreter's headers first: they set feature macros that the standard headers read.
#include "compat/python_api.h"

#include <gtest/gtest.h>

#include "support/exception_state.h"
#include "tests/support/embedded_interpreter.h"

namespace {

// Gives each test a fresh exception class and clears whatever it leaves pending. The views are
// borrowed, so they stay valid only while the exception is pending or the test holds the objects
// itself.
class ExceptionState : public ::testing::Test {
protected:
    // A heap exception class: its reference count moves, unlike that of a static one.
    PyObject *error_class = nullptr;

    void SetUp() override {
        // A null base makes the class derive from Exception.
        error_class = new_exception_class("unit.StateError", nullptr);
        ASSERT_NE(error_class, nullptr);
    }
    void TearDown() override {
        // Some tests end with their exception put back and still pending, so it is dropped here
        // before the class is released.
        PyErr_Clear();
        Py_XDECREF(error_class);
    }

    // A pending exception with a value instance and a traceback.
    PendingView raise_pending(const char *message = "pending") {
        raise_from_python(error_class, message);
        PendingView now = pending_view();
        EXPECT_NE(now.value, nullptr);
        EXPECT_NE(now.traceback, nullptr);
        return now;
    }
};

TEST_F(ExceptionState, FetchWithNothingPending) {
    // Starting from non-null pointers shows that fetch writes the nulls itself; callers may pass
    // uninitialised variables, as the next test does.
    PyObject *type = error_class, *value = error_class, *tb = error_class;
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(tb, nullptr);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(ExceptionState, FetchThenRestoreKeepsObjectsAndCounts) {
    PendingView before = raise_pending();
    // Taken while the exception is pending. Whatever references fetch adds, restore has to
    // consume, so the same numbers must come back at the end.
    Py_ssize_t type_count = Py_REFCNT(before.type), value_count = Py_REFCNT(before.value),
               tb_count = Py_REFCNT(before.traceback);

    PyObject *type, *value, *tb;
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(type, before.type);
    EXPECT_EQ(value, before.value);
    EXPECT_EQ(tb, before.traceback);
    // Restore takes over all three references, so the test releases none of them afterwards.
    __Pyx_ErrRestoreInState(current_tstate(), type, value, tb);

    expect_same_pending(pending_view(), before);
    EXPECT_EQ(Py_REFCNT(before.type), type_count);
    EXPECT_EQ(Py_REFCNT(before.value), value_count);
    EXPECT_EQ(Py_REFCNT(before.traceback), tb_count);
}

TEST_F(ExceptionState, RestoreOfThreeNullsReleasesThePendingOne) {
    PendingView pending = raise_pending();
    // Without this reference the instance could be freed by the restore, and reading its count
    // would touch freed memory.
    Py_INCREF(pending.value);  // watch it
    Py_ssize_t count = Py_REFCNT(pending.value);
    __Pyx_ErrRestoreInState(current_tstate(), nullptr, nullptr, nullptr);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(Py_REFCNT(pending.value), count - 1);
    Py_DECREF(pending.value);
}

TEST_F(ExceptionState, RestoreOverAPendingOneReleasesIt) {
    PendingView first = raise_pending("first");
    PyObject *type, *value, *tb;
    // The locals now own the first exception, so the borrowed pointers in first stay valid while
    // the second one is raised.
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    PendingView second = raise_pending("second");
    Py_INCREF(second.value);
    Py_ssize_t second_count = Py_REFCNT(second.value);

    // Has to do two things: put the first exception in place and drop the thread state's reference
    // to the second, which would otherwise leak.
    __Pyx_ErrRestoreInState(current_tstate(), type, value, tb);
    PendingView now = pending_view();
    EXPECT_EQ(now.value, first.value);
    EXPECT_EQ(now.traceback, first.traceback);
    EXPECT_EQ(Py_REFCNT(second.value), second_count - 1);
    Py_DECREF(second.value);
}

#if QORVIX_PENDING_EXCEPTION_IS_OBJECT

TEST_F(ExceptionState, FetchGivesInstanceTypeAndTracebackAsNewReferences) {
    PendingView pending = raise_pending();
    Py_ssize_t type_count = Py_REFCNT(pending.type), value_count = Py_REFCNT(pending.value),
               tb_count = Py_REFCNT(pending.traceback);
    PyObject *type, *value, *tb;
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    // The slot must be emptied, since the reference it held now belongs to value.
    EXPECT_EQ(current_tstate()->current_exception, nullptr);
    EXPECT_EQ(value, pending.value);
    EXPECT_EQ(type, (PyObject *)Py_TYPE(value));
    EXPECT_EQ(tb, pending.traceback);
    // The instance moved; its type and traceback gained one reference each.
    EXPECT_EQ(Py_REFCNT(value), value_count);
    EXPECT_EQ(Py_REFCNT(type), type_count + 1);
    EXPECT_EQ(Py_REFCNT(tb), tb_count + 1);
    // The type and traceback references that fetch added are consumed here, which brings both
    // counts back to where they began.
    __Pyx_ErrRestoreInState(current_tstate(), type, value, tb);
    EXPECT_EQ(Py_REFCNT(pending.type), type_count);
    EXPECT_EQ(Py_REFCNT(pending.traceback), tb_count);
}

TEST_F(ExceptionState, RestoreAttachesAnotherTraceback) {
    PendingView other = raise_pending("other");
    PyObject *other_tb = other.traceback;
    // The exception holds its traceback, so clearing it could free the traceback without this
    // extra reference.
    Py_INCREF(other_tb);
    PyErr_Clear();
    PendingView pending = raise_pending("pending");
    ASSERT_NE(pending.traceback, other_tb);
    PyObject *type, *value, *tb;
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    // This traceback is not handed back, so its fetched reference is released here. The instance
    // keeps its own until restore attaches the other one.
    Py_DECREF(tb);
    __Pyx_ErrRestoreInState(current_tstate(), type, value, other_tb);  // takes other_tb over
    EXPECT_EQ(current_tstate()->current_exception, value);
    EXPECT_EQ(((PyBaseExceptionObject *)value)->traceback, other_tb);
}

TEST_F(ExceptionState, RestoreOfATypeWithoutValueLeavesNothingPending) {
    // The reference that restore is to take over. It is included in count, so count - 1 afterwards
    // shows that it was released.
    Py_INCREF(error_class);
    Py_ssize_t count = Py_REFCNT(error_class);
    // This layout can hold only an instance, so a type without a value has nowhere to go and is
    // dropped.
    __Pyx_ErrRestoreInState(current_tstate(), error_class, nullptr, nullptr);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(Py_REFCNT(error_class), count - 1);
}

#else

TEST_F(ExceptionState, FetchMovesTheThreeFields) {
    // An unnormalised pending exception: the value is not an instance yet.
    PyErr_SetString(error_class, "not normalised");
    PendingView pending = pending_view();
    // PyErr_SetString stores the message string as the value here; an instance is made only on
    // normalisation. The test depends on that, so it stops if the value is already an instance.
    ASSERT_FALSE(PyExceptionInstance_Check(pending.value));
    Py_ssize_t value_count = Py_REFCNT(pending.value);
    PyObject *type, *value, *tb;
    __Pyx_ErrFetchInState(current_tstate(), &type, &value, &tb);
    EXPECT_EQ(current_tstate()->curexc_type, nullptr);
    EXPECT_EQ(current_tstate()->curexc_value, nullptr);
    EXPECT_EQ(current_tstate()->curexc_traceback, nullptr);
    EXPECT_EQ(type, error_class);
    EXPECT_EQ(value, pending.value);
    EXPECT_EQ(tb, nullptr);
    // Unchanged because the pointer moved: the thread state's reference became the caller's, with
    // no new one taken.
    EXPECT_EQ(Py_REFCNT(value), value_count);
    __Pyx_ErrRestoreInState(current_tstate(), type, value, tb);
    // The same string must be back, because restore only stores the three pointers and does not
    // build an instance.
    EXPECT_EQ(current_tstate()->curexc_value, pending.value);
    EXPECT_FALSE(PyExceptionInstance_Check(current_tstate()->curexc_value)) << "restore normalised it";
}

#endif

}  // namespace
