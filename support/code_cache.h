// Process-wide cache of the code objects that name traceback entries, filed by line key
// in one sorted array that grows by 64 entries and is never shrunk or freed.
#pragma once

#include "compat/python_api.h"

struct __Pyx_CodeObjectCacheEntry {
    PyCodeObject *code_object;
    int code_line;
};

struct __Pyx_CodeObjectCache {
    int count;
    int max_count;
    __Pyx_CodeObjectCacheEntry *entries;
};

constexpr int __pyx_code_cache_growth = 64;

extern __Pyx_CodeObjectCache __pyx_code_cache;

int __pyx_bisect_code_objects(__Pyx_CodeObjectCacheEntry *entries, int count, int code_line);
PyCodeObject *__pyx_find_code_object(int code_line);
void __pyx_insert_code_object(int code_line, PyCodeObject *code_object);
