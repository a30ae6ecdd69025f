// Compares the running interpreter's major.minor with the build's and warns on a mismatch.
#pragma once

#include "compat/python_api.h"

unsigned long __Pyx_get_runtime_version(void);
int __Pyx_check_binary_version(unsigned long ct_version, unsigned long rt_version, int allow_newer);
