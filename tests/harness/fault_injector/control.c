// Arming, counting and raising, and the functions a test reaches through ctypes.
// Arming from the environment: QORVIX_FAULT="Name:nth[:times],..." fails the nth call
// from the module of each named function (times consecutive calls, -1 for all).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_injector.h"

#define QF_EXPORT __attribute__((visibility("default")))

// The interpreter calls the injector itself needs; none of them is wrapped.
typedef PyObject *(*qf_from_string_fn)(const char *);
typedef PyObject *(*qf_call_one_fn)(PyObject *, PyObject *, ...);
typedef void (*qf_set_object_fn)(PyObject *, PyObject *);
typedef void (*qf_ref_fn)(PyObject *);
typedef void (*qf_fetch_fn)(PyObject **, PyObject **, PyObject **);

static void *interpreter_symbol(const char *name) {
    void *p = dlsym(RTLD_DEFAULT, name);
    if (!p) {
        fprintf(stderr, "fault injector: the interpreter has no %s\n", name);
        abort();
    }
    return p;
}

void *qf_real(qf_function *f) {
    if (!f->real) {
        f->real = dlsym(RTLD_NEXT, f->name);
        if (!f->real) {
            fprintf(stderr, "fault injector: no definition of %s behind the wrapper\n", f->name);
            abort();
        }
    }
    return f->real;
}

// Sets RuntimeError("injected fault in <name>") and keeps the instance, so a test can
// check that the import raised this very object. Like a real failure it replaces
// whatever was pending, which is set aside first so that making the instance works.
static void raise_injected(qf_function *f) {
    qf_from_string_fn from_string = (qf_from_string_fn)interpreter_symbol("PyUnicode_FromString");
    qf_call_one_fn call = (qf_call_one_fn)interpreter_symbol("PyObject_CallFunctionObjArgs");
    qf_set_object_fn set_object = (qf_set_object_fn)interpreter_symbol("PyErr_SetObject");
    qf_ref_fn decref = (qf_ref_fn)interpreter_symbol("Py_DecRef");
    PyObject *runtime_error = *(PyObject **)interpreter_symbol("PyExc_RuntimeError");
    qf_fetch_fn fetch = (qf_fetch_fn)interpreter_symbol("PyErr_Fetch");
    PyObject *pending[3];
    fetch(&pending[0], &pending[1], &pending[2]);
    for (int i = 0; i < 3; i++) {
        if (pending[i]) decref(pending[i]);
    }

    char text[128];
    snprintf(text, sizeof text, "injected fault in %s", f->name);
    PyObject *message = from_string(text);
    if (!message) return;  // the interpreter's own MemoryError stands instead
    PyObject *exc = call(runtime_error, message, NULL);
    decref(message);
    if (!exc) return;
    set_object(runtime_error, exc);
    if (f->exception) decref(f->exception);
    f->exception = exc;  // keeps the reference the call returned
}

int qf_intercept(qf_function *f, const void *return_address) {
    if (!qf_is_module_code(return_address)) return 0;
    long n = ++f->calls;
    if (f->kind == QF_NEVER_FAILS || f->fail_from == 0 || n < f->fail_from) return 0;
    if (f->fail_times >= 0 && n >= f->fail_from + f->fail_times) return 0;
    f->injected++;
    if (f->kind == QF_RAISES) raise_injected(f);
    return 1;
}

static qf_function *find_function(const char *name) {
    for (int i = 0; qf_functions[i]; i++) {
        if (strcmp(qf_functions[i]->name, name) == 0) return qf_functions[i];
    }
    return NULL;
}

// Fails the nth call from now (1 = the next one) and the times-1 calls after it;
// times -1 fails every call from then on. Returns -1 for a name that is not wrapped
// or cannot fail.
QF_EXPORT int qorvix_fault_arm(const char *name, long nth, long times) {
    qf_function *f = find_function(name);
    if (!f || f->kind == QF_NEVER_FAILS || nth < 1 || times == 0 || times < -1) return -1;
    f->fail_from = f->calls + nth;
    f->fail_times = times;
    return 0;
}

QF_EXPORT void qorvix_fault_disarm(void) {
    for (int i = 0; qf_functions[i]; i++) qf_functions[i]->fail_from = 0;
}

// Disarms everything and starts every count afresh.
QF_EXPORT void qorvix_fault_reset(void) {
    for (int i = 0; qf_functions[i]; i++) {
        qf_functions[i]->calls = 0;
        qf_functions[i]->injected = 0;
        qf_functions[i]->fail_from = 0;
    }
}

// Calls from the module since the last reset; -1 for a name that is not wrapped.
QF_EXPORT long qorvix_fault_calls(const char *name) {
    qf_function *f = find_function(name);
    return f ? f->calls : -1;
}

QF_EXPORT long qorvix_fault_injected(const char *name) {
    qf_function *f = find_function(name);
    return f ? f->injected : -1;
}

// New reference to the last exception raised for a failed call of this function, or
// to None: ctypes takes over the reference of a py_object result.
QF_EXPORT PyObject *qorvix_fault_exception(const char *name) {
    qf_function *f = find_function(name);
    PyObject *result = f && f->exception ? f->exception : (PyObject *)interpreter_symbol("_Py_NoneStruct");
    ((qf_ref_fn)interpreter_symbol("Py_IncRef"))(result);
    return result;
}

// Names of the wrapped functions, one per call: index 0, 1, ... until null.
QF_EXPORT const char *qorvix_fault_function_name(int index) {
    for (int i = 0; qf_functions[i]; i++) {
        if (i == index) return qf_functions[i]->name;
    }
    return NULL;
}

static void arm_from_environment(void) {
    const char *spec = getenv("QORVIX_FAULT");
    if (!spec || !*spec) return;
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s", spec);
    char *save = NULL;
    for (char *item = strtok_r(buffer, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
        char *colon = strchr(item, ':');
        long nth = 1, times = 1;
        if (colon) {
            *colon = '\0';
            char *end = NULL;
            nth = strtol(colon + 1, &end, 10);
            if (end && *end == ':') times = strtol(end + 1, NULL, 10);
        }
        if (qorvix_fault_arm(item, nth, times) != 0) {
            fprintf(stderr, "fault injector: cannot arm '%s' from QORVIX_FAULT\n", item);
            _exit(99);
        }
    }
}

__attribute__((constructor)) static void qf_start(void) {
    // Everything mapped now is the interpreter, its libraries or the injector itself.
    qf_scan_loaded_objects();
    arm_from_environment();
}
