// The table from which the module's interned names are made.
#pragma once

#include "compat/python_api.h"

struct __Pyx_StringTabEntry {
    PyObject **p;
    const char *s;
    const Py_ssize_t n;
    const char *encoding;
    const char is_unicode;
    const char is_str;
    const char intern;
};

int __Pyx_InitString(__Pyx_StringTabEntry t, PyObject **str);
int __Pyx_InitStrings(const __Pyx_StringTabEntry *t);
int __Pyx_CreateStringTabAndInitStrings(void);
int __Pyx_InitConstants(void);
