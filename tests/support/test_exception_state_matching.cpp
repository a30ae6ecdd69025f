// Matching the pending exception, or a class, against an exception class.

// The interpreter's headers first: they set feature macros that the standard headers read.
#include "compat/python_api.h"

#include <gtest/gtest.h>

#include "support/exception_state.h"
#include "tests/support/embedded_interpreter.h"

namespace {

// Checks the exception-matching helpers on three kinds of input: the pending exception, a given
// class or object, and bare type objects. The fixture gives each test a fresh subclass of
// AttributeError, and teardown clears the pending exception before releasing that class. The
// Subtype tests need no fixture: they use the interpreter's classes or unreadied types on the
// stack, which lets them steer the lookup between tp_mro and the tp_base chain.
class ExceptionMatching : public ::testing::Test {
protected:
    PyObject *attribute_subclass = nullptr;

    void SetUp() override {
        attribute_subclass = new_exception_class("unit.SubAttributeError", PyExc_AttributeError);
        // A failure here skips the test body but not TearDown, which is why the release there
        // accepts null.
        ASSERT_NE(attribute_subclass, nullptr);
    }
    void TearDown() override {
        PyErr_Clear();
        Py_XDECREF(attribute_subclass);
    }
};

TEST_F(ExceptionMatching, PendingExceptionAgainstAttributeError) {
    const struct {
        const char *what;
        PyObject *raised;
        int matches;
    } cases[] = {
        {"AttributeError", PyExc_AttributeError, 1},
        {"subclass of AttributeError", attribute_subclass, 1},
        {"KeyError", PyExc_KeyError, 0},
        {"nothing pending", nullptr, 0},
    };
    for (const auto &c : cases) {
        // Drops the previous case's exception; otherwise the last case would still see the
        // KeyError raised before it.
        PyErr_Clear();
        if (c.raised) raise_from_python(c.raised, "raised");
        // Matching may only look at the pending exception, so its state is captured here and
        // compared after the call.
        PendingView before = pending_view();
        EXPECT_EQ(__Pyx_PyErr_ExceptionMatchesInState(current_tstate(), PyExc_AttributeError), c.matches) << c.what;
        expect_same_pending(pending_view(), before, c.what);
    }
}

TEST_F(ExceptionMatching, ObjectsThatAreNotClassesGoToTheInterpreter) {
    PyObject *attribute_instance = PyObject_CallFunction(attribute_subclass, "s", "instance");
    PyObject *key_instance = PyObject_CallFunction(PyExc_KeyError, "s", "instance");
    PyObject *number = PyLong_FromLong(5);
    // The tuple takes its own references to both classes, so only the tuple is released below.
    PyObject *classes = PyTuple_Pack(2, PyExc_KeyError, PyExc_AttributeError);
    const struct {
        const char *what;
        PyObject *err;
        PyObject *exc_type;
        int matches;
    } cases[] = {
        {"instance of a subclass", attribute_instance, PyExc_AttributeError, 1},
        {"instance of another class", key_instance, PyExc_AttributeError, 0},
        {"not an exception at all", number, PyExc_AttributeError, 0},
        {"class against a tuple of classes", attribute_subclass, classes, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(c.err, c.exc_type), c.matches) << c.what;
        // Besides the fixed answer, the helper must agree with the interpreter's own function on
        // the same pair.
        EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(c.err, c.exc_type), PyErr_GivenExceptionMatches(c.err, c.exc_type))
            << c.what;
        // A mismatch is a plain 0 with no exception set, even for the integer 5.
        EXPECT_EQ(PyErr_Occurred(), nullptr) << c.what;
    }
    for (PyObject *o : {attribute_instance, key_instance, number, classes}) Py_DECREF(o);
}

TEST_F(ExceptionMatching, ClassesAreMatchedBySubclass) {
    PyObject *attribute_error = PyExc_AttributeError;
    EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(attribute_subclass, attribute_error), 1);
    EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(attribute_error, attribute_error), 1);
    EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(attribute_subclass, PyExc_Exception), 1);
    // Direction matters: a parent class does not match its own subclass.
    EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(attribute_error, attribute_subclass), 0);
    EXPECT_EQ(__Pyx_PyErr_GivenExceptionMatches(PyExc_KeyError, attribute_error), 0);
    // With no first class the inner step is the subtype test of the second.
    EXPECT_EQ(__Pyx_inner_PyErr_GivenExceptionMatches2(attribute_subclass, nullptr, attribute_error), 1);
    EXPECT_EQ(__Pyx_inner_PyErr_GivenExceptionMatches2(PyExc_KeyError, nullptr, attribute_error), 0);
}

// Types that were never readied: tp_mro is null unless a test sets it.
PyTypeObject make_static_type(const char *name, PyTypeObject *base) {
    // A type object of its own, as PyType_Ready would make it: from 3.14 a new tuple asks
    // the type of each item whether the collector tracks it.
    PyTypeObject type = {PyVarObject_HEAD_INIT(&PyType_Type, 0) name};
    // The base is stored without taking a reference, so it must outlive the returned type.
    type.tp_base = base;
    return type;
}

TEST(Subtype, SameTypeAndReadiedTypes) {
    PyTypeObject *attribute_error = (PyTypeObject *)PyExc_AttributeError;
    EXPECT_EQ(__Pyx_IsSubtype(attribute_error, attribute_error), 1);
    EXPECT_EQ(__Pyx_IsSubtype(attribute_error, (PyTypeObject *)PyExc_BaseException), 1);
    EXPECT_EQ(__Pyx_IsSubtype(attribute_error, &PyBaseObject_Type), 1);
    EXPECT_EQ(__Pyx_IsSubtype(attribute_error, (PyTypeObject *)PyExc_KeyError), 0);
}

TEST(Subtype, MroAloneDecidesWhenSet) {
    PyTypeObject type = make_static_type("unit.MroOnly", (PyTypeObject *)PyExc_AttributeError);
    // A method resolution order that disagrees with the base: only it counts.
    type.tp_mro = PyTuple_Pack(2, (PyObject *)&type, PyExc_KeyError);
    // The order holds only the type and KeyError, so KeyError gives 1, while AttributeError,
    // though it is tp_base, and even the root class give 0.
    EXPECT_EQ(__Pyx_IsSubtype(&type, (PyTypeObject *)PyExc_KeyError), 1);
    EXPECT_EQ(__Pyx_IsSubtype(&type, (PyTypeObject *)PyExc_AttributeError), 0);
    EXPECT_EQ(__Pyx_IsSubtype(&type, &PyBaseObject_Type), 0);
    // The tuple refers to a type on this function's stack, so it is released before that type goes
    // away.
    Py_CLEAR(type.tp_mro);
}

TEST(Subtype, BaseChainWithoutMro) {
    PyTypeObject middle = make_static_type("unit.Middle", (PyTypeObject *)PyExc_AttributeError);
    PyTypeObject leaf = make_static_type("unit.Leaf", &middle);
    // The cases below rely on this: with an order set, the base chain would not be consulted.
    ASSERT_EQ(leaf.tp_mro, nullptr);
    const struct {
        const char *what;
        PyTypeObject *b;
        int subtype;
    } cases[] = {
        {"itself", &leaf, 1},
        {"its base", &middle, 1},
        {"its base's base", (PyTypeObject *)PyExc_AttributeError, 1},
        {"further up (AttributeError's own base)", (PyTypeObject *)PyExc_Exception, 1},
        {"the root class", &PyBaseObject_Type, 1},
        {"an unrelated class", (PyTypeObject *)PyExc_KeyError, 0},
    };
    // The walk goes from leaf to middle, AttributeError, Exception and on to the root; KeyError is
    // never on that path.
    for (const auto &c : cases) EXPECT_EQ(__Pyx_IsSubtype(&leaf, c.b), c.subtype) << c.what;
}

TEST(Subtype, InBasesSkipsTheTypeItselfAndEndsAtTheRoot) {
    PyTypeObject lone = make_static_type("unit.Lone", nullptr);
    // The search starts at tp_base, which is null here, so the type does not find itself.
    EXPECT_EQ(__Pyx_InBases(&lone, &lone), 0);
    // The root class still counts as a base when the chain ends without reaching it.
    EXPECT_EQ(__Pyx_InBases(&lone, &PyBaseObject_Type), 1);
    EXPECT_EQ(__Pyx_InBases(&lone, (PyTypeObject *)PyExc_KeyError), 0);
}

}  // namespace
