// Adds a frame for the module's initialisation to the pending exception's traceback.
#pragma once

#include "compat/python_api.h"

PyCodeObject *__Pyx_CreateCodeObjectForTraceback(const char *funcname, int c_line, int py_line, const char *filename);
void __Pyx_AddTraceback(const char *funcname, int c_line, int py_line, const char *filename);
