// What failure reporting reads of the module it is built into. support/ knows nothing of
// the module's state: the build names, in QORVIX_SUPPORT_MODULE_REFS, the header of the
// module (or of a unit test's stand-in) that defines, as inline functions:
//   PyObject *__Pyx_ModuleDict(void)           the module's dictionary, the globals of a
//                                              traceback entry's frame (borrowed);
//   PyObject *__Pyx_SharedRuntimeModule(void)  the shared "qorvix_runtime" module that holds
//                                              the native-line switch, or null while the
//                                              module has not fetched it (borrowed);
//   PyObject *__Pyx_ClineSwitchName(void)      the interned name "cline_in_traceback", its
//                                              hash already stored (borrowed);
//   const char *__Pyx_NativeSourcePath(void)   the native source path shown in frame names
//                                              when native lines are on.
// Inline, they cost what reading the module's fields directly costs.
#pragma once

#include "compat/python_api.h"

#ifndef QORVIX_SUPPORT_MODULE_REFS
#error "QORVIX_SUPPORT_MODULE_REFS must name the header that supplies the module's references"
#endif
#include QORVIX_SUPPORT_MODULE_REFS
