#include "module/name_table.h"
#include "module/registry.h"
#include "module/state.h"
#include "module/texts.h"

static const char __pyx_k_[] = "?";
static const char __pyx_k_cline_in_traceback[] = "cline_in_traceback";
static const char __pyx_k_main[] = "__main__";
static const char __pyx_k_name[] = "__name__";
static const char __pyx_k_test[] = "__test__";
static const char __pyx_k_module_full_name[] = QORVIX_MODULE_FULL_NAME;

// The length t.n counts the terminating zero, hence t.n - 1: "__main__" has t.n 9 and 8
// characters. The intern branch ignores t.n and reads up to the zero.
int __Pyx_InitString(__Pyx_StringTabEntry t, PyObject **str) {
    if (!t.is_unicode && !t.is_str) {
        *str = PyBytes_FromStringAndSize(t.s, t.n - 1);
    } else if (t.intern) {
        *str = PyUnicode_InternFromString(t.s);
    } else if (t.encoding) {
        *str = PyUnicode_Decode(t.s, t.n - 1, t.encoding, NULL);
    } else {
        *str = PyUnicode_FromStringAndSize(t.s, t.n - 1);
    }
    if (!*str) return -1;
    // Hash now so every name carries its cached hash; the native-line switch
    // looks its name up by that stored hash.
    if (PyObject_Hash(*str) == -1) return -1;
    return 0;
}

int __Pyx_InitStrings(const __Pyx_StringTabEntry *t) {
    for (; t->p; ++t) {
        if (__Pyx_InitString(*t, t->p) < 0) return -1;
    }
    return 0;
}

// Read in place, never copied: a table built at each call would be copied from a
// read-only template, which compilers do with a call to the C library's memcpy.
static constinit const __Pyx_StringTabEntry __pyx_string_tab[] = {
    {&__pyx_n_s_, __pyx_k_, sizeof(__pyx_k_), 0, 0, 1, 1},
    {&__pyx_n_s_cline_in_traceback, __pyx_k_cline_in_traceback, sizeof(__pyx_k_cline_in_traceback), 0, 0, 1, 1},
    {&__pyx_n_s_main, __pyx_k_main, sizeof(__pyx_k_main), 0, 0, 1, 1},
    {&__pyx_n_s_name, __pyx_k_name, sizeof(__pyx_k_name), 0, 0, 1, 1},
    {&__pyx_n_s_test, __pyx_k_test, sizeof(__pyx_k_test), 0, 0, 1, 1},
    {0, 0, 0, 0, 0, 0, 0},
};

int __Pyx_CreateStringTabAndInitStrings(void) {
    return __Pyx_InitStrings(__pyx_string_tab);
}

int __Pyx_InitConstants(void) {
    if (__Pyx_CreateStringTabAndInitStrings() < 0) return -1;
    // The registry key of the module's own entry: a lookup key, not a name to intern.
    return __Pyx_InitRegistryKey(&__pyx_kp_s_module_full_name, __pyx_k_module_full_name,
                                 sizeof(__pyx_k_module_full_name));
}
