// Internal interface of the fault injector: the record kept per wrapped interpreter
// function, and the decision each wrapper asks for before calling the real one.
#pragma once

#include <stddef.h>

typedef struct _object PyObject;

typedef enum {
    QF_RAISES,       // fails with an exception set, as the interpreter's own failures do
    QF_SILENT,       // fails without an exception (allocators, "not found" results)
    QF_NEVER_FAILS,  // only counted
} qf_failure_kind;

typedef struct {
    const char *name;
    qf_failure_kind kind;
    void *real;           // the interpreter's own definition, found on first use
    long calls;           // calls made from the module since the last reset
    long fail_from;       // number of the first call to fail; 0 while disarmed
    long fail_times;      // consecutive calls that fail; -1 for every call from fail_from on
    long injected;        // failures injected since the last reset
    PyObject *exception;  // the last exception raised for it, kept for identity checks
} qf_function;

// Every wrapped function, for lookup by name; the last entry has a null name.
extern qf_function *const qf_functions[];

// The real definition behind a wrapper; aborts the process if there is none.
void *qf_real(qf_function *f);

// Counts the call when it comes from the module and says whether it must fail; on a
// failure of a raising function the exception is already set.
int qf_intercept(qf_function *f, const void *return_address);

// Whether code at this address belongs to one of the module's libraries.
int qf_is_module_code(const void *address);
void qf_scan_loaded_objects(void);
