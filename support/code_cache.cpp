/*
 * Keeps code objects in an array sorted by code_line, so that one can be found again by its key.
 * Lookup and insertion share one binary search, and insertion keeps the order that search relies
 * on. The cache owns one reference to each stored object.
 */
#include "support/code_cache.h"

constinit __Pyx_CodeObjectCache __pyx_code_cache = {0, 0, NULL};

// Returns the index of the key, or the index where it would be inserted. Needs at least one entry,
// as entries[mid] is read after the loop.
int __pyx_bisect_code_objects(__Pyx_CodeObjectCacheEntry *entries, int count, int code_line) {
    int start = 0, mid = 0, end = count - 1;
    // A key beyond the last one costs no search.
    if (end >= 0 && code_line > entries[end].code_line) return count;
    while (start < end) {
        mid = start + (end - start) / 2;
        if (code_line < entries[mid].code_line) {
            end = mid;
        } else if (code_line > entries[mid].code_line) {
            start = mid + 1;
        } else {
            return mid;
        }
    }
    // The loop can end with mid one short of the place. With keys 10, 20, 30 and key 25, mid stays
    // 1, and 25 > 20 gives 2.
    if (code_line <= entries[mid].code_line) return mid;
    return mid + 1;
}

PyCodeObject *__pyx_find_code_object(int code_line) {
    if (!__pyx_code_cache.entries) return NULL;
    int pos = __pyx_bisect_code_objects(__pyx_code_cache.entries, __pyx_code_cache.count, code_line);
    // The bound is tested first because a key beyond the last entry yields pos equal to count.
    if (pos >= __pyx_code_cache.count || __pyx_code_cache.entries[pos].code_line != code_line) return NULL;
    PyCodeObject *code_object = __pyx_code_cache.entries[pos].code_object;
    Py_INCREF(code_object);
    return code_object;
}

void __pyx_insert_code_object(int code_line, PyCodeObject *code_object) {
    __Pyx_CodeObjectCacheEntry *entries = __pyx_code_cache.entries;
    if (!entries) {
        entries =
            (__Pyx_CodeObjectCacheEntry *)PyMem_Malloc(__pyx_code_cache_growth * sizeof(__Pyx_CodeObjectCacheEntry));
        // Without memory the object is simply not cached.
        if (!entries) return;
        __pyx_code_cache.entries = entries;
        __pyx_code_cache.max_count = __pyx_code_cache_growth;
        __pyx_code_cache.count = 1;
        entries[0].code_line = code_line;
        entries[0].code_object = code_object;
        Py_INCREF(code_object);
        return;
    }
    int pos = __pyx_bisect_code_objects(entries, __pyx_code_cache.count, code_line);
    if (pos < __pyx_code_cache.count && entries[pos].code_line == code_line) {
        PyCodeObject *old = entries[pos].code_object;
        // The new object is referenced and stored before the old one is released, so the entry
        // never points to a released object.
        Py_INCREF(code_object);
        entries[pos].code_object = code_object;
        Py_DECREF(old);
        return;
    }
    if (__pyx_code_cache.count == __pyx_code_cache.max_count) {
        int new_max = __pyx_code_cache.max_count + __pyx_code_cache_growth;
        entries = (__Pyx_CodeObjectCacheEntry *)PyMem_Realloc(__pyx_code_cache.entries,
                                                              (size_t)new_max * sizeof(__Pyx_CodeObjectCacheEntry));
        // A failed realloc leaves the old block valid, and the cache still points to it.
        if (!entries) return;
        __pyx_code_cache.entries = entries;
        __pyx_code_cache.max_count = new_max;
    }
    // Shifts from the end so no entry is overwritten before it is copied.
    for (int i = __pyx_code_cache.count; i > pos; i--) {
        entries[i] = entries[i - 1];
    }
    entries[pos].code_line = code_line;
    entries[pos].code_object = code_object;
    __pyx_code_cache.count++;
    Py_INCREF(code_object);
}
