// The one place where the target interpreter's headers come in, and where every
// per-version choice is made from the version those headers declare.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#if PY_VERSION_HEX >= 0x030B0000
// From 3.11 the frame record lives in the internal headers. Py_BUILD_CORE must be
// defined only here, after Python.h: defined earlier it turns every interpreter
// declaration into an export of this library.
#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE
#endif

#include <stddef.h>
// A version newer than the newest target's takes the newest choices: each choice below is open above.
#if PY_VERSION_HEX < 0x03070000
#error "this module is built for CPython 3.7 and later only"
#endif

// How the running interpreter's version is read: 3.7-3.10 export only the text of
// Py_GetVersion(); 3.11 and later export the number Py_Version.
#define QORVIX_RUNTIME_VERSION_FROM_TEXT (PY_VERSION_HEX < 0x030B0000)

// How the thread state holds the pending exception: three fields up to 3.11, one
// exception object from 3.12 on (whose restore may have to re-attach a traceback).
#define QORVIX_PENDING_EXCEPTION_IS_OBJECT (PY_VERSION_HEX >= 0x030C0000)

// Whether the native-line switch lookup can remember the dictionary version tag:
// the tag is deprecated from 3.12 and gone from the 3.14 record, so those builds search
// the dictionary each time.
#define QORVIX_SWITCH_CACHES_DICT_VERSION (PY_VERSION_HEX < 0x030C0000)

// How the current thread state is read without checking that there is one: up to 3.12
// through _PyThreadState_UncheckedGet; the 3.13 library exports only its public
// replacement (the 3.13 headers map the old name to it, 3.14's mark the old name
// deprecated).
#define QORVIX_UNCHECKED_THREAD_STATE_IS_PUBLIC (PY_VERSION_HEX >= 0x030D0000)
#if QORVIX_UNCHECKED_THREAD_STATE_IS_PUBLIC
#define __Pyx_PyThreadState_Current PyThreadState_GetUnchecked()
#else
#define __Pyx_PyThreadState_Current _PyThreadState_UncheckedGet()
#endif

// Whether the module's name must be an object the garbage collector never tracks: 3.13's
// PyModule_NewObject asks the collector to track the new module's dictionary after
// storing the name in it, which aborts the interpreter when a tracked name (an instance
// of a str subclass, say) has already made the dictionary tracked.
#define QORVIX_MODULE_NAME_MUST_BE_UNTRACKED (PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000)

// The build's version number: major and minor only, the rest takes part in nothing.
constexpr unsigned long __pyx_target_version_number = (unsigned long)PY_VERSION_HEX & 0xFFFF0000UL;

// The target's data model, the one place it is chosen, from the compiler's own macros for
// the target: the widths of a pointer, of long and of wchar_t.
#if defined(_WIN64)
#define QORVIX_DATA_MODEL "LLP64 (64-bit Windows)"
#define QORVIX_POINTER_BYTES 8
#define QORVIX_LONG_BYTES 4
#define QORVIX_WCHAR_BYTES 2
#elif defined(_WIN32) && defined(__i386__)
#define QORVIX_DATA_MODEL "ILP32 (32-bit Windows)"
#define QORVIX_POINTER_BYTES 4
#define QORVIX_LONG_BYTES 4
#define QORVIX_WCHAR_BYTES 2
#elif defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && defined(__LP64__)
#define QORVIX_DATA_MODEL "LP64 (Linux x86-64, aarch64)"
#define QORVIX_POINTER_BYTES 8
#define QORVIX_LONG_BYTES 8
#define QORVIX_WCHAR_BYTES 4
#elif defined(__linux__) && defined(__i386__)
#define QORVIX_DATA_MODEL "ILP32 (Linux i686)"
#define QORVIX_POINTER_BYTES 4
#define QORVIX_LONG_BYTES 4
#define QORVIX_WCHAR_BYTES 4
#else
#error "no target of this module has this compiler's architecture"
#endif

// Layout facts the module relies on, stated for every target.
static_assert(sizeof(void *) == QORVIX_POINTER_BYTES, "the pointer width of " QORVIX_DATA_MODEL);
static_assert(sizeof(Py_ssize_t) == sizeof(void *), "Py_ssize_t is as wide as a pointer");
static_assert(sizeof(long) == QORVIX_LONG_BYTES, "the long of " QORVIX_DATA_MODEL);
static_assert(sizeof(unsigned long) == QORVIX_LONG_BYTES,
              "version numbers are the unsigned long of " QORVIX_DATA_MODEL);
static_assert(sizeof(wchar_t) == QORVIX_WCHAR_BYTES, "the wchar_t of " QORVIX_DATA_MODEL);
static_assert(sizeof(int) == 4, "the main-program flag is a four-byte int");
static_assert(sizeof(__pyx_target_version_number) == sizeof(unsigned long), "version numbers are unsigned long");
#if !QORVIX_RUNTIME_VERSION_FROM_TEXT
static_assert(sizeof(Py_Version) == sizeof(__pyx_target_version_number), "Py_Version has the version number type");
#endif
// The interpreter's build configuration must describe this compiler's types.
static_assert(SIZEOF_LONG == sizeof(long) && SIZEOF_VOID_P == sizeof(void *) && SIZEOF_SIZE_T == sizeof(size_t),
              "pyconfig.h matches the compiler's long, pointer and size_t");
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t), "pyconfig.h matches the compiler's wchar_t");
static_assert(sizeof(Py_hash_t) == sizeof(Py_ssize_t), "the cached string hash is as wide as Py_ssize_t");

// Widths of the record fields read or written directly. (That the fields exist needs no
// check of its own: the code that uses them does not compile without them.)
#if QORVIX_SWITCH_CACHES_DICT_VERSION
static_assert(sizeof(((PyDictObject *)0)->ma_version_tag) == 8, "dict version tag is 64 bits");
#endif
static_assert(sizeof(((PyFrameObject *)0)->f_lineno) == 4, "f_lineno is an int");
