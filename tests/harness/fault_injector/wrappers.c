// The wrappers themselves: each counts the call, fails it when armed, and otherwise
// hands it to the interpreter's definition unchanged.
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include "fault_injector.h"

// Default visibility keeps the wrapper in the dynamic symbol table even in a build with hidden
// symbols; a hidden wrapper could not take the place of the interpreter's function of the same
// name.
#define QF_EXPORT __attribute__((visibility("default")))

// One entry of the .def file becomes a record and a wrapper of the same name. The return address
// has to be taken in the wrapper itself, where level 0 lies in the caller; taken inside
// qf_intercept it would point back into the wrapper. params and args arrive with their own
// parentheses, so they serve as declaration, cast and call.
#define QF_FUNCTION(ret, name, kind, fail_value, params, args)                        \
    static qf_function qf_##name = {#name, kind, NULL, 0, 0, 0, 0, NULL};             \
    QF_EXPORT ret name params {                                                       \
        if (qf_intercept(&qf_##name, __builtin_return_address(0))) return fail_value; \
        return ((ret(*) params)qf_real(&qf_##name))args;                              \
    }
#include "wrapped_functions.def"
#undef QF_FUNCTION

// Functions without a result and variadic ones are only counted.
static qf_function qf_PyErr_SetString = {"PyErr_SetString", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
QF_EXPORT void PyErr_SetString(PyObject *type, const char *text) {
    (void)qf_intercept(&qf_PyErr_SetString, __builtin_return_address(0));
    ((void (*)(PyObject *, const char *))qf_real(&qf_PyErr_SetString))(type, text);
}

static qf_function qf_PyErr_Clear = {"PyErr_Clear", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
QF_EXPORT void PyErr_Clear(void) {
    (void)qf_intercept(&qf_PyErr_Clear, __builtin_return_address(0));
    ((void (*)(void))qf_real(&qf_PyErr_Clear))();
}

static qf_function qf__Py_Dealloc = {"_Py_Dealloc", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
// Forwarded whatever the injector says: the object's count has already dropped to zero, and a
// skipped call would leak it.
QF_EXPORT void _Py_Dealloc(PyObject *o) {
    (void)qf_intercept(&qf__Py_Dealloc, __builtin_return_address(0));
    ((void (*)(PyObject *))qf_real(&qf__Py_Dealloc))(o);
}

// Forwarded to the va_list forms, which the module does not call itself.
static qf_function qf_PyOS_snprintf = {"PyOS_snprintf", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
// Used only to let qf_real find the va_list form; it is never counted and is not in qf_functions.
static qf_function qf_PyOS_vsnprintf = {"PyOS_vsnprintf", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
QF_EXPORT int PyOS_snprintf(char *buffer, size_t size, const char *format, ...) {
    (void)qf_intercept(&qf_PyOS_snprintf, __builtin_return_address(0));
    va_list ap;
    va_start(ap, format);
    int n = ((int (*)(char *, size_t, const char *, va_list))qf_real(&qf_PyOS_vsnprintf))(buffer, size, format, ap);
    va_end(ap);
    return n;
}

static qf_function qf_PyUnicode_FromFormat = {"PyUnicode_FromFormat", QF_RAISES, NULL, 0, 0, 0, 0, NULL};
static qf_function qf_PyUnicode_FromFormatV = {"PyUnicode_FromFormatV", QF_NEVER_FAILS, NULL, 0, 0, 0, 0, NULL};
QF_EXPORT PyObject *PyUnicode_FromFormat(const char *format, ...) {
    // Fails before va_start, so this path owes no va_end.
    if (qf_intercept(&qf_PyUnicode_FromFormat, __builtin_return_address(0))) return NULL;
    va_list ap;
    va_start(ap, format);
    PyObject *result = ((PyObject * (*)(const char *, va_list)) qf_real(&qf_PyUnicode_FromFormatV))(format, ap);
    va_end(ap);
    return result;
}

// The same entries expand again, now to the addresses of their records, so a new .def entry
// reaches the table by itself. A wrapper written by hand must be added to the list below, before
// the null.
#define QF_FUNCTION(ret, name, kind, fail_value, params, args) &qf_##name,
qf_function *const qf_functions[] = {
#include "wrapped_functions.def"
    &qf_PyErr_SetString, &qf_PyErr_Clear, &qf__Py_Dealloc, &qf_PyOS_snprintf, &qf_PyUnicode_FromFormat, NULL,
};
#undef QF_FUNCTION
