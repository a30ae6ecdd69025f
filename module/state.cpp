#include "module/state.h"

constinit __pyx_mstate __pyx_mstate_global_static = {};
constinit PyObject *__pyx_m = nullptr;

#ifdef _WIN32
constinit int __pyx_module_is_main_qorvix_nelt__test_qorvix = 0;
#else
// Linkage and visibility come from the declaration in state.h.
constinit int __pyx_module_is_main_qorvix_nelt__test_qorvix = 0;
#endif
