// What failure reporting reads of the module it is built into. support/ knows nothing of
// the module's state: the module defines these from its own fields and texts (a unit test
// from its own), so the traceback entry and the switch see the module's current values.
#pragma once

#include "targets/python_api.h"

// The module's dictionary: the globals of a traceback entry's frame (borrowed).
PyObject *__Pyx_ModuleDict(void);
// The shared "cython_runtime" module that holds the native-line switch, or null while the
// module has not fetched it (borrowed).
PyObject *__Pyx_SharedRuntimeModule(void);
// The interned name "cline_in_traceback", its hash already stored (borrowed).
PyObject *__Pyx_ClineSwitchName(void);

// The native source path shown in frame names when native lines are on.
const char *__Pyx_NativeSourcePath(void);
