// The module's static face: the entry point and the definition it hands over.
#include "module/create_slot.h"
#include "module/exec_slot.h"
#include "module/state.h"
#include "module/texts.h"

static constinit PyMethodDef __pyx_methods[] = {
    {0, 0, 0, 0},
};

static constinit PyModuleDef_Slot __pyx_moduledef_slots[] = {
    {Py_mod_create, (void *)__pyx_pymod_create},
    {Py_mod_exec, (void *)__pyx_pymod_exec_test_qorvix},
    {0, NULL},
};

// One field per line, in the order of the record.
// clang-format off
static constinit PyModuleDef __pyx_moduledef = {
    PyModuleDef_HEAD_INIT,
    QORVIX_MODULE_SHORT_NAME,
    NULL,
    0,
    __pyx_methods,
    __pyx_moduledef_slots,
    NULL,
    NULL,
    NULL,
};
// clang-format on

// Older headers leave PyMODINIT_FUNC without a visibility, which the hidden default
// would then swallow on Linux.
#ifndef _WIN32
extern "C" __attribute__((visibility("default"))) PyObject *PyInit_test_qorvix(void);
#endif

PyMODINIT_FUNC PyInit_test_qorvix(void) {
    return PyModuleDef_Init(&__pyx_moduledef);
}
