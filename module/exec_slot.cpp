#include "module/exec_slot.h"
#include "module/failure_points.h"
#include "module/init_stages.h"
#include "module/name_table.h"
#include "module/state.h"
#include "module/texts.h"
#include "module/version_check.h"
#include "support/traceback.h"

static const char *const __pyx_f[] = {QORVIX_MODULE_SOURCE_FILE};

// The interpreter's module type: the base below object of our own module's type.
static PyTypeObject *__Pyx_ModuleType(void) {
    PyTypeObject *type = Py_TYPE(__pyx_m);
    while (type->tp_base && type->tp_base != &PyBaseObject_Type) type = type->tp_base;
    return type;
}

static int __Pyx_IsModuleObject(PyObject *obj) {
    PyTypeObject *module_type = __Pyx_ModuleType();
    for (PyTypeObject *type = Py_TYPE(obj); type; type = type->tp_base) {
        if (type == module_type) return 1;
    }
    return 0;
}

PyObject *__Pyx_PyImport_AddModuleRef(const char *name) {
    PyObject *module = PyImport_AddModule(name);
    if (!module) return NULL;
    // The result is borrowed from the registry, and storing a new module there released
    // the entry it replaced, whose finaliser may have removed (and freed) the new one, or
    // left None in its place. Only the object the registry still holds under the name is
    // alive: compare addresses before touching it, then take our own reference.
    PyObject *registry = PyImport_GetModuleDict();
    if (!registry) return NULL;
    if (module == Py_None || PyDict_GetItemString(registry, name) != module || !__Pyx_IsModuleObject(module)) {
        char message[200];
        PyOS_snprintf(message, sizeof message, QORVIX_REGISTRY_ENTRY_LOST_FORMAT, name);
        PyErr_SetString(PyExc_RuntimeError, message);
        return NULL;
    }
    Py_INCREF(module);
    return module;
}

#define __PYX_ERR(point)                                \
    do {                                                \
        __pyx_clineno = (int)__Pyx_FailurePoint::point; \
        __pyx_lineno = __pyx_failure_source_line;       \
        __pyx_filename = __pyx_f[0];                    \
        goto __pyx_L1_error;                            \
    } while (0)

int __pyx_pymod_exec_test_qorvix(PyObject *__pyx_pyinit_module) {
    int stringtab_initialized = 0;
    PyObject *__pyx_t_1 = NULL;  // the failure path releases both; this module body fills only __pyx_t_2
    PyObject *__pyx_t_2 = NULL;
    int __pyx_lineno = 0;
    const char *__pyx_filename = NULL;
    int __pyx_clineno = 0;
    PyObject *registry;

    if (__pyx_m) {
        if (__pyx_m == __pyx_pyinit_module) return 0;
        PyErr_SetString(PyExc_RuntimeError, QORVIX_REINITIALISATION_MESSAGE);
        return -1;
    }
    // Adopted before anything can fail, so the failure path always has a module to drop.
    Py_INCREF(__pyx_pyinit_module);
    __pyx_m = __pyx_pyinit_module;

    __pyx_d = PyModule_GetDict(__pyx_m);
    if (!__pyx_d) __PYX_ERR(ModuleDict);
    Py_INCREF(__pyx_d);
    __pyx_b = __Pyx_PyImport_AddModuleRef("builtins");
    if (!__pyx_b) __PYX_ERR(BuiltinsModule);
    __pyx_qorvix_runtime = __Pyx_PyImport_AddModuleRef("qorvix_runtime");
    if (!__pyx_qorvix_runtime) __PYX_ERR(SharedRuntimeModule);
    if (PyObject_SetAttrString(__pyx_m, "__builtins__", __pyx_b) < 0) __PYX_ERR(SetBuiltins);
    if (__Pyx_check_binary_version(__pyx_target_version_number, __Pyx_get_runtime_version(), 0) < 0)
        __PYX_ERR(VersionWarning);
    __pyx_empty_tuple = PyTuple_New(0);
    if (!__pyx_empty_tuple) __PYX_ERR(EmptyTuple);
    __pyx_empty_bytes = PyBytes_FromStringAndSize("", 0);
    if (!__pyx_empty_bytes) __PYX_ERR(EmptyBytes);
    __pyx_empty_unicode = PyUnicode_FromStringAndSize("", 0);
    if (!__pyx_empty_unicode) __PYX_ERR(EmptyUnicode);
    if (__Pyx_InitConstants() < 0) __PYX_ERR(NameTable);
    stringtab_initialized = 1;
    (void)__Pyx_InitGlobals();  // these stages have nothing to do (init_stages.h): 0, never a failure

    if (__pyx_module_is_main_qorvix_nelt__test_qorvix) {
        if (PyObject_SetAttr(__pyx_m, __pyx_n_s_name, __pyx_n_s_main) < 0) __PYX_ERR(SetMainName);
    }
    registry = PyImport_GetModuleDict();
    if (!registry) __PYX_ERR(RegistryDict);
    // An entry already under this name stays, whatever it holds.
    if (!PyDict_GetItemString(registry, QORVIX_MODULE_FULL_NAME)) {
        if (PyDict_SetItemString(registry, QORVIX_MODULE_FULL_NAME, __pyx_m) < 0) __PYX_ERR(RegistryEntry);
    }

    (void)__Pyx_InitCachedBuiltins();
    (void)__Pyx_InitCachedConstants();
    (void)__Pyx_modinit_global_init_code();
    (void)__Pyx_modinit_variable_export_code();
    (void)__Pyx_modinit_function_export_code();
    (void)__Pyx_modinit_type_init_code();
    (void)__Pyx_modinit_type_import_code();
    (void)__Pyx_modinit_variable_import_code();
    (void)__Pyx_modinit_function_import_code();

    // Module body: __test__ = {}
    __pyx_t_2 = PyDict_New();
    if (!__pyx_t_2) __PYX_ERR(TestDictNew);
    if (PyDict_SetItem(__pyx_d, __pyx_n_s_test, __pyx_t_2) < 0) __PYX_ERR(TestDictStore);
    Py_DECREF(__pyx_t_2);
    __pyx_t_2 = NULL;
    return 0;

__pyx_L1_error:
    Py_XDECREF(__pyx_t_1);
    Py_XDECREF(__pyx_t_2);
    if (__pyx_d && stringtab_initialized) {
        __Pyx_AddTraceback(QORVIX_TRACEBACK_FUNCTION, __pyx_clineno, __pyx_lineno, __pyx_filename);
    }
    // After the entry, which reads the state: the attempt leaves nothing behind.
    __Pyx_ReleaseModuleState();
    return -1;
}
