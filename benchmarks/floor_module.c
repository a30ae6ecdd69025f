/* The floor of the import benchmark: the least a multi-phase extension module can do.
   Its execution slot does nothing; the interpreter makes the module object itself. */
#include <Python.h>

/* The same source also builds floor_bound, which differs only by its name and by the
   interpreter names it makes the loader bind (see bound_names.c). */
#ifndef FLOOR_NAME
#define FLOOR_NAME floor_module
#endif
#define FLOOR_TEXT_(name) #name
#define FLOOR_TEXT(name) FLOOR_TEXT_(name)
#define FLOOR_INIT_(name) PyInit_##name
#define FLOOR_INIT(name) FLOOR_INIT_(name)

static int floor_exec(PyObject *module) {
    (void)module;
    return 0;
}

static PyModuleDef_Slot floor_slots[] = {
    {Py_mod_exec, (void *)floor_exec},
    {0, NULL},
};

static struct PyModuleDef floor_def = {
    PyModuleDef_HEAD_INIT, FLOOR_TEXT(FLOOR_NAME), NULL, 0, NULL, floor_slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC FLOOR_INIT(FLOOR_NAME)(void) {
    return PyModuleDef_Init(&floor_def);
}
