#include "module/exec_slot.h"
#include "module/failure_points.h"
#include "module/init_stages.h"
#include "module/name_table.h"
#include "module/registry.h"
#include "module/state.h"
#include "module/texts.h"
#include "module/version_check.h"
#include "support/exception_state.h"
#include "support/traceback.h"

static const char *const __pyx_f[] = {QORVIX_MODULE_SOURCE_FILE};

static const char __pyx_k_builtins[] = "builtins";
static const char __pyx_k_qorvix_runtime[] = "qorvix_runtime";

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
    PyObject *registry = NULL;
    int registered = 0;  // this run entered the module in the registry itself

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
    __pyx_b = __Pyx_PyImport_GetModuleRef(&__pyx_kp_s_builtins, __pyx_k_builtins, sizeof(__pyx_k_builtins));
    if (!__pyx_b) __PYX_ERR(BuiltinsModule);
    __pyx_qorvix_runtime =
        __Pyx_PyImport_AddModuleRef(&__pyx_kp_s_qorvix_runtime, __pyx_k_qorvix_runtime, sizeof(__pyx_k_qorvix_runtime));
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
    if (!__Pyx_RegistryEntry(registry, __pyx_kp_s_module_full_name)) {
        if (__Pyx_ErrOccurredInState(__Pyx_PyThreadState_Current)) __PYX_ERR(RegistryLookup);
        if (PyDict_SetItemString(registry, QORVIX_MODULE_FULL_NAME, __pyx_m) < 0) __PYX_ERR(RegistryEntry);
        registered = 1;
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
    // importlib takes back only the entry it made, in the registry it sees as sys.modules:
    // the one this run made goes here, while it still holds the failed module, so that a
    // later import starts afresh.
    if (registered) __Pyx_RegistryDropEntry(registry, __pyx_kp_s_module_full_name, __pyx_m);
    // After the entry, which reads the state: the attempt leaves nothing behind.
    __Pyx_ReleaseModuleState();
    return -1;
}
