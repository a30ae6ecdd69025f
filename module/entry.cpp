// The module's static face: the entry point and the definition it hands over.
#include "module/create_slot.h"
#include "module/exec_slot.h"
#include "module/state.h"
#include "module/texts.h"

static constinit PyMethodDef __pyx_methods[] = {
    {0, 0, 0, 0},
};

static constinit PyModuleDef_Slot __pyx_moduledef_slots[] = {
    {.slot = Py_mod_create, .value = (void *)__pyx_pymod_create},
    {.slot = Py_mod_exec, .value = (void *)__pyx_pymod_exec_test_qorvix},
    {.slot = 0, .value = NULL},
};

// Multi-phase initialisation: no per-module state, no methods, the slots above.
static constinit PyModuleDef __pyx_moduledef = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = QORVIX_MODULE_SHORT_NAME,
    .m_doc = NULL,
    .m_size = 0,
    .m_methods = __pyx_methods,
    .m_slots = __pyx_moduledef_slots,
    .m_traverse = NULL,
    .m_clear = NULL,
    .m_free = NULL,
};

// Older headers leave PyMODINIT_FUNC without a visibility, which the hidden default
// would then swallow on Linux.
#ifndef _WIN32
extern "C" __attribute__((visibility("default"))) PyObject *PyInit_test_qorvix(void);
#endif

PyMODINIT_FUNC PyInit_test_qorvix(void) {
    return PyModuleDef_Init(&__pyx_moduledef);
}
