/* clang-format off */
/* The lines of x86-64's pyconfig.h (autoconf's output, laid out as autoconf lays it out) around
   the byte order's macro, for the derived headers' tests: WORDS_BIGENDIAN is marked undefined
   with two spaces after the '#', under the condition autoconf puts it in. */

/* #undef WITH_VALGRIND */

#if defined AC_APPLE_UNIVERSAL_BUILD
# if defined __BIG_ENDIAN__
#  define WORDS_BIGENDIAN 1
# endif
#else
# ifndef WORDS_BIGENDIAN
/* #  undef WORDS_BIGENDIAN */
# endif
#endif

/* #undef X87_DOUBLE_ROUNDING */

#define _FILE_OFFSET_BITS 64
