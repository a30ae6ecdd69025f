// The code-object cache: sorted entries, growth in steps of 64, replacement of a filed
// key, and an allocator failure that leaves everything as it was.

// The interpreter's headers first: they set feature macros that the standard headers read.
#include "compat/python_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/code_cache.h"
#include "tests/support/embedded_interpreter.h"

namespace {

// Returns a new reference to a code object without a real body. The tests tell these objects apart
// by address, so the line only has to be valid.
PyCodeObject *new_code(int line) {
    return PyCode_NewEmpty("unit.py", "unit", line);
}

// Empties the process-wide cache so that every test starts from the state at load.
void reset_cache() {
    // The entries' references go first, while the array can still be read. The zeroed header then
    // makes the next insertion allocate from scratch.
    for (int i = 0; i < __pyx_code_cache.count; i++) Py_DECREF(__pyx_code_cache.entries[i].code_object);
    PyMem_Free(__pyx_code_cache.entries);
    __pyx_code_cache = {0, 0, nullptr};
}

// Keys come in array order, so comparing the result checks the sorting as well as the contents.
std::vector<int> filed_keys() {
    std::vector<int> keys;
    for (int i = 0; i < __pyx_code_cache.count; i++) keys.push_back(__pyx_code_cache.entries[i].code_line);
    return keys;
}

// An allocator for the PyMem_* domain that fails every request and counts them.
struct FailingAllocator {
    // The allocator in force before install; remove puts it back, and pass_free needs it in
    // between.
    PyMemAllocatorEx saved;
    int mallocs = 0;
    int reallocs = 0;

    static void *fail_malloc(void *ctx, size_t) {
        static_cast<FailingAllocator *>(ctx)->mallocs++;
        return nullptr;
    }
    // Counted with the mallocs, so that mallocs covers fresh requests of either kind and reallocs
    // only the resizing of a block.
    static void *fail_calloc(void *ctx, size_t, size_t) {
        static_cast<FailingAllocator *>(ctx)->mallocs++;
        return nullptr;
    }
    static void *fail_realloc(void *ctx, void *, size_t) {
        static_cast<FailingAllocator *>(ctx)->reallocs++;
        return nullptr;
    }
    // A block freed while this allocator is installed came from the saved one, so it goes back
    // there with that allocator's own context.
    static void pass_free(void *ctx, void *p) {
        FailingAllocator *self = static_cast<FailingAllocator *>(ctx);
        self->saved.free(self->saved.ctx, p);
    }
    // The object's address becomes the context, so it must stay alive and in place until remove.
    // Other users of the PyMem domain fail too in the meantime, so a test should make only the
    // call it examines between the two.
    void install() {
        PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &saved);
        PyMemAllocatorEx failing = {this, fail_malloc, fail_calloc, fail_realloc, pass_free};
        PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &failing);
    }
    void remove() {
        PyMem_SetAllocator(PYMEM_DOMAIN_MEM, &saved);
    }
};

class CodeCache : public ::testing::Test {
protected:
    void SetUp() override {
        reset_cache();
    }
    void TearDown() override {
        // Looked at before reset_cache, so that only the cache calls of the test can be the cause.
        EXPECT_EQ(PyErr_Occurred(), nullptr) << "the cache left an exception pending";
        reset_cache();
    }
};

TEST_F(CodeCache, LookupBeforeAnyInsertionMisses) {
    // Nothing is allocated at this point, so the lookup must miss without reading entries, for
    // positive and negative keys alike.
    EXPECT_EQ(__pyx_find_code_object(1), nullptr);
    EXPECT_EQ(__pyx_find_code_object(-698), nullptr);
    EXPECT_EQ(__pyx_code_cache.entries, nullptr);
}

TEST_F(CodeCache, FirstInsertionMakesRoomFor64) {
    PyCodeObject *code = new_code(1);
    Py_ssize_t before = Py_REFCNT(code);
    __pyx_insert_code_object(1, code);
    ASSERT_NE(__pyx_code_cache.entries, nullptr);
    EXPECT_EQ(__pyx_code_cache.count, 1);
    EXPECT_EQ(__pyx_code_cache.max_count, 64);
    // The cache takes a reference of its own; the test still owns the one from new_code and
    // releases it.
    EXPECT_EQ(Py_REFCNT(code), before + 1);
    Py_DECREF(code);
}

TEST_F(CodeCache, KeysSortInAnyInsertionOrder) {
    // Must start in ascending order: next_permutation returns false after the last ordering, so a
    // sorted start is what gives all six.
    std::vector<int> keys = {-12, -7, 1};
    do {
        reset_cache();
        std::vector<PyCodeObject *> codes;
        for (int key : keys) {
            codes.push_back(new_code(key < 0 ? -key : key));
            __pyx_insert_code_object(key, codes.back());
        }
        EXPECT_EQ(filed_keys(), (std::vector<int>{-12, -7, 1}))
            << "inserted as " << keys[0] << ", " << keys[1] << ", " << keys[2];
        for (size_t i = 0; i < keys.size(); i++) {
            PyCodeObject *found = __pyx_find_code_object(keys[i]);
            EXPECT_EQ(found, codes[i]);
            Py_XDECREF(found);
            // This gives up the creator's reference; the cache's own goes with the next
            // reset_cache, in the following round or in TearDown.
            Py_DECREF(codes[i]);
        }
    } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST_F(CodeCache, InsertionAtEitherEnd) {
    PyCodeObject *a = new_code(1), *b = new_code(2), *c = new_code(3);
    __pyx_insert_code_object(-7, a);
    __pyx_insert_code_object(1, b);
    // Beyond the last key: appended, the others stay where they are.
    __pyx_insert_code_object(5, c);
    EXPECT_EQ(filed_keys(), (std::vector<int>{-7, 1, 5}));
    EXPECT_EQ(__pyx_code_cache.entries[0].code_object, a);
    EXPECT_EQ(__pyx_code_cache.entries[1].code_object, b);
    // Before the first key: everything moves up by one.
    PyCodeObject *d = new_code(4);
    __pyx_insert_code_object(-12, d);
    EXPECT_EQ(filed_keys(), (std::vector<int>{-12, -7, 1, 5}));
    EXPECT_EQ(__pyx_code_cache.entries[0].code_object, d);
    // Objects must move together with their keys: a goes from index 0 to 1 and c from 2 to 3.
    EXPECT_EQ(__pyx_code_cache.entries[1].code_object, a);
    EXPECT_EQ(__pyx_code_cache.entries[3].code_object, c);
    for (PyCodeObject *code : {a, b, c, d}) Py_DECREF(code);
}

TEST_F(CodeCache, GrowsBy64AndKeepsOrder) {
    // Keys in a scrambled order, so that most insertions land in the middle.
    const int total = 129;
    std::vector<int> keys;
    // 37 and 129 share no factor, so i * 37 % 129 takes every value from 0 to 128 once, and the
    // keys are -64 to 64 without a repeat. They begin -64, -27, 10, 47, -45.
    for (int i = 0; i < total; i++) keys.push_back(((i * 37) % total) - 64);
    std::vector<PyCodeObject *> codes;
    for (int i = 0; i < total; i++) {
        codes.push_back(new_code(i + 1));
        __pyx_insert_code_object(keys[i], codes[i]);
        Py_ssize_t filed = i + 1;
        EXPECT_EQ(__pyx_code_cache.count, filed);
        // The array grows only when it is full: the 64th entry still fits in 64, the 65th brings
        // 128 and the 129th brings 192. That is why total is 129, the smallest count with two
        // growths.
        EXPECT_EQ(__pyx_code_cache.max_count, filed <= 64 ? 64 : filed <= 128 ? 128 : 192) << "after " << filed;
        std::vector<int> now = filed_keys();
        // Sorted with no equal neighbours means strictly ascending, which the binary search relies
        // on. An assertion that stops the test, since later rounds would only repeat the failure.
        ASSERT_TRUE(std::is_sorted(now.begin(), now.end()) && std::adjacent_find(now.begin(), now.end()) == now.end());
    }
    for (int i = 0; i < total; i++) {
        PyCodeObject *found = __pyx_find_code_object(keys[i]);
        EXPECT_EQ(found, codes[i]) << "key " << keys[i];
        Py_XDECREF(found);
        Py_DECREF(codes[i]);
    }
}

TEST_F(CodeCache, FiledKeyIsReplaced) {
    PyCodeObject *old_code = new_code(1), *new_one = new_code(2), *other = new_code(3);
    // Sorts before key 1, so the replaced entry sits at index 1 and a replacement that always hit
    // the first slot would show.
    __pyx_insert_code_object(-698, other);
    __pyx_insert_code_object(1, old_code);
    // old_code is already filed, so its count includes the cache's reference; new_one's does not
    // yet. Replacement must move exactly one reference from the former to the latter.
    Py_ssize_t old_before = Py_REFCNT(old_code), new_before = Py_REFCNT(new_one);
    __pyx_insert_code_object(1, new_one);
    EXPECT_EQ(__pyx_code_cache.count, 2);
    EXPECT_EQ(Py_REFCNT(old_code), old_before - 1);
    EXPECT_EQ(Py_REFCNT(new_one), new_before + 1);
    PyCodeObject *found = __pyx_find_code_object(1);
    EXPECT_EQ(found, new_one);
    Py_XDECREF(found);
    for (PyCodeObject *code : {old_code, new_one, other}) Py_DECREF(code);
}

TEST_F(CodeCache, EveryHitIsANewReference) {
    PyCodeObject *code = new_code(1);
    __pyx_insert_code_object(-700, code);
    // Covers the creator's reference and the cache's. Two hits bring it to filed + 2, and after
    // three releases filed - 1 is left.
    Py_ssize_t filed = Py_REFCNT(code);
    PyCodeObject *first = __pyx_find_code_object(-700);
    PyCodeObject *second = __pyx_find_code_object(-700);
    EXPECT_EQ(first, code);
    EXPECT_EQ(second, code);
    EXPECT_EQ(Py_REFCNT(code), filed + 2);
    Py_XDECREF(first);
    Py_XDECREF(second);
    // From here on code is usable only because the cache still holds it.
    Py_DECREF(code);
    // Only the cache holds it now, and it is still alive.
    EXPECT_EQ(Py_REFCNT(code), filed - 1);
    PyCodeObject *again = __pyx_find_code_object(-700);
    EXPECT_EQ(again, code);
    Py_XDECREF(again);
}

TEST_F(CodeCache, FailedFirstAllocationLeavesItEmpty) {
    PyCodeObject *code = new_code(1);
    Py_ssize_t before = Py_REFCNT(code);
    FailingAllocator allocator;
    // The code object is made before this, so the insertion's request is the only one meant to
    // fail.
    allocator.install();
    __pyx_insert_code_object(1, code);
    allocator.remove();
    // One request and no retry; the checks below show that a failed insertion takes no reference
    // and leaves the header at zero.
    EXPECT_EQ(allocator.mallocs, 1);
    EXPECT_EQ(__pyx_code_cache.entries, nullptr);
    EXPECT_EQ(__pyx_code_cache.count, 0);
    EXPECT_EQ(__pyx_code_cache.max_count, 0);
    EXPECT_EQ(Py_REFCNT(code), before);
    EXPECT_EQ(__pyx_find_code_object(1), nullptr);
    Py_DECREF(code);
}

TEST_F(CodeCache, FailedGrowthLeavesItUnchanged) {
    std::vector<PyCodeObject *> codes;
    for (int i = 0; i < 64; i++) {
        codes.push_back(new_code(i + 1));
        // Even keys 0 to 126 fill the 64 places exactly, so the next new key needs a larger array.
        // 63 is absent, and with 32 smaller keys it belongs at index 32.
        __pyx_insert_code_object(2 * i, codes.back());
    }
    // Kept to show that the array is neither moved nor replaced when growth fails.
    __Pyx_CodeObjectCacheEntry *entries = __pyx_code_cache.entries;
    std::vector<int> keys = filed_keys();
    PyCodeObject *extra = new_code(100);
    Py_ssize_t before = Py_REFCNT(extra);
    FailingAllocator allocator;
    allocator.install();
    __pyx_insert_code_object(63, extra);  // would go in the middle
    allocator.remove();
    // Growth goes through realloc, which leaves the old block valid when it fails. The entries may
    // therefore shift only after it has succeeded, or the order checked below would be spoilt.
    EXPECT_EQ(allocator.reallocs, 1);
    EXPECT_EQ(__pyx_code_cache.entries, entries);
    EXPECT_EQ(__pyx_code_cache.count, 64);
    EXPECT_EQ(__pyx_code_cache.max_count, 64);
    EXPECT_EQ(filed_keys(), keys);
    for (int i = 0; i < 64; i++) EXPECT_EQ(__pyx_code_cache.entries[i].code_object, codes[i]);
    EXPECT_EQ(Py_REFCNT(extra), before);
    EXPECT_EQ(__pyx_find_code_object(63), nullptr);
    // With memory again, the same key is filed.
    __pyx_insert_code_object(63, extra);
    // The 65th entry takes the capacity from 64 to 128.
    EXPECT_EQ(__pyx_code_cache.max_count, 128);
    PyCodeObject *found = __pyx_find_code_object(63);
    EXPECT_EQ(found, extra);
    Py_XDECREF(found);
    Py_DECREF(extra);
    for (PyCodeObject *code : codes) Py_DECREF(code);
}

TEST(CodeCacheBisect, OneEntry) {
    // The code object may be null because the search looks only at the key.
    __Pyx_CodeObjectCacheEntry one[] = {{nullptr, 5}};
    EXPECT_EQ(__pyx_bisect_code_objects(one, 1, 5), 0);
    EXPECT_EQ(__pyx_bisect_code_objects(one, 1, 4), 0);
    EXPECT_EQ(__pyx_bisect_code_objects(one, 1, -698), 0);
    // A position equal to the count lies past the last entry, so callers must compare it with the
    // count before reading there.
    EXPECT_EQ(__pyx_bisect_code_objects(one, 1, 6), 1);
}

TEST(CodeCacheBisect, PresentAndAbsentKeys) {
    __Pyx_CodeObjectCacheEntry entries[] = {{nullptr, -700}, {nullptr, -698}, {nullptr, -666}, {nullptr, 1}};
    const struct {
        int key, position;
    } cases[] = {
        {-700, 0},  {-698, 1}, {-666, 2}, {1, 3},          // present: their index
        {-9999, 0}, {-699, 1}, {-670, 2}, {0, 3}, {2, 4},  // absent: where they would go
    };
    // The position alone does not say whether the key is present: 1 is found at 3, and the absent
    // 0 would also go to 3. Callers must compare the key stored there with the one they asked for.
    for (const auto &c : cases) {
        EXPECT_EQ(__pyx_bisect_code_objects(entries, 4, c.key), c.position) << "key " << c.key;
    }
}

}  // namespace
