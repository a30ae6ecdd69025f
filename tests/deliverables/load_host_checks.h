/* What the load hosts (load_host.c under Wine, linux_load_host.c) share: the record of the
 * interpreter calls the stand-in reports, the checks' output and the check of the module
 * definition the entry point returns.
 *
 * Included once, after <Python.h>, by a host that defines where an address lies in the
 * deliverable it loaded: in_code (its code), in_data (its data, not code) and in_name (where
 * the module's name may lie). */

#ifndef QORVIX_LOAD_HOST_CHECKS_H
#define QORVIX_LOAD_HOST_CHECKS_H

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define QORVIX_HOST_EXPORT __declspec(dllexport)
#else
#define QORVIX_HOST_EXPORT __attribute__((visibility("default")))
#endif

enum { MAX_CALLS = 64 };
static const char *recorded_calls[MAX_CALLS];
static int call_count;
static int failures;

// Called by the stand-in interpreter library for each of its functions the deliverable calls.
QORVIX_HOST_EXPORT void qorvix_host_record_call(const char *name) {
    if (call_count < MAX_CALLS) recorded_calls[call_count] = name;
    call_count++;
}

static void expect(int ok, const char *what) {
    printf("%s  %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok) failures++;
}

static void show_calls(const char *when) {
    for (int i = 0; i < call_count && i < MAX_CALLS; i++) printf("      %s %d: %s\n", when, i + 1, recorded_calls[i]);
}

// The host's exit status: 0 when every check passed.
static int finish(void) {
    printf(failures ? "%d checks failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}

static int in_code(const void *address);
static int in_data(const void *address);
static int in_name(const void *address);

static int slots_are_promised(const PyModuleDef_Slot *slots) {
    return slots[0].slot == Py_mod_create && in_code(slots[0].value) && slots[1].slot == Py_mod_exec &&
           in_code(slots[1].value) && slots[0].value != slots[1].value && slots[2].slot == 0 && slots[2].value == NULL;
}

// The definition is the module's own: PyModuleDef_HEAD_INIT, its short name, no state, no
// methods and exactly the create and exec slots, each in the deliverable's code.
static void check_definition(PyObject *result) {
    static const PyModuleDef_Base head_init = PyModuleDef_HEAD_INIT;
    const PyModuleDef *def = (const PyModuleDef *)result;
    expect(def != NULL && in_data(def), "the definition returned lies in the deliverable's data");
    if (!def || !in_data(def)) return;
    expect(def->m_base.ob_base.ob_refcnt == head_init.ob_base.ob_refcnt && def->m_base.ob_base.ob_type == NULL &&
               def->m_base.m_init == NULL && def->m_base.m_index == 0 && def->m_base.m_copy == NULL,
           "m_base is PyModuleDef_HEAD_INIT");
    expect(def->m_name && in_name(def->m_name) && strcmp(def->m_name, QORVIX_SHORT_NAME) == 0,
           "m_name is the module's short name");
    expect(def->m_doc == NULL, "m_doc is null");
    expect(def->m_size == 0, "m_size is 0");
    const PyMethodDef *methods = def->m_methods;
    expect(
        methods && in_data(methods) && !methods->ml_name && !methods->ml_meth && !methods->ml_flags && !methods->ml_doc,
        "m_methods is an empty table");
    const PyModuleDef_Slot *slots = def->m_slots;
    expect(slots && in_data(slots) && slots_are_promised(slots),
           "m_slots is {Py_mod_create, code}, {Py_mod_exec, code}, {0, NULL}");
    expect(!def->m_traverse && !def->m_clear && !def->m_free, "m_traverse, m_clear and m_free are null");
}

#endif
