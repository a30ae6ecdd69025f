/* Build configuration of a Windows CPython, x86-64 or x86, as seen by an extension module.
 *
 * Stands in for the interpreter's own Windows pyconfig.h, which is not available on the
 * build machine. It is used together with one interpreter version's platform-neutral headers
 * (staged without their Linux pyconfig.h) and holds only what those headers, 3.7 to 3.15,
 * read when compiling an extension: the platform, the shared-library import/export model,
 * and the sizes of the C types on 64-bit Windows (LLP64) and 32-bit Windows (ILP32). It never selects a debug or
 * trace-refs interpreter: the object layout and the names imported must be those of the
 * release python3X.dll.
 */
#ifndef QORVIX_WINDOWS_PYCONFIG_H
#define QORVIX_WINDOWS_PYCONFIG_H

#if !(defined(_WIN64) && defined(__x86_64__)) && !(defined(_WIN32) && !defined(_WIN64) && defined(__i386__))
#error "this configuration describes x86-64 and x86 Windows only"
#endif

/* Platform. */
#define MS_WINDOWS 1
#define MS_WIN32 1 /* set on 64-bit Windows as well */
#if defined(_WIN64)
#define MS_WIN64 1
#endif
#define NT_THREADS 1

/* Every interpreter declaration is imported from python3X.dll, and PyMODINIT_FUNC
   exports the module's entry point. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL 1

/* LLP64: long stays 32 bits; pointers, size_t and long long are 64. ILP32: pointers and
   size_t are 32 bits too. Without SIZEOF_LONG the headers would derive LONG_BIT as 0. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#if defined(_WIN64)
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#endif
#define SIZEOF_WCHAR_T 2
/* The interpreter is built by MSVC, where long double is a double. */
#define ALIGNOF_MAX_ALIGN_T 8

/* The Windows C runtime's process id is an int; the headers pick PyLong_FromPid by it. */
#define SIZEOF_PID_T SIZEOF_INT

/* The Windows C runtime has <wchar.h>; wchar_t holds UTF-16 code units. */
#define HAVE_WCHAR_H 1

/* Digit size of the interpreter's integers: 30 bits on every 64-bit release build. The
   32-bit interpreter states none, so it takes its headers' default: 15 bits before 3.11,
   30 from then on. */
#if defined(_WIN64)
#define PYLONG_BITS_IN_DIGIT 30
#endif

/* Little-endian IEEE 754 doubles; WORDS_BIGENDIAN stays undefined. */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* The release interpreter uses its small-object allocator. */
#define WITH_PYMALLOC 1

#define HAVE_STDDEF_H 1

#endif /* QORVIX_WINDOWS_PYCONFIG_H */
