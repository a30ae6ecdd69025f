// Texts that differ only by the platform's path separator.
#pragma once

#ifdef _WIN32
#  define QORVIX_PATH_SEP "\\"
#else
#  define QORVIX_PATH_SEP "/"
#endif

// Native source path shown in frame names when native lines are on.
#define QORVIX_NATIVE_SOURCE_PATH "build" QORVIX_PATH_SEP "qorvix_nelt" QORVIX_PATH_SEP "test_qorvix.cpp"
// Module source file name carried by traceback entries.
#define QORVIX_MODULE_SOURCE_FILE "qorvix_nelt" QORVIX_PATH_SEP "test_qorvix.py"
