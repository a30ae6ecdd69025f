#include "module/create_slot.h"
#include "module/state.h"
#include "module/texts.h"

int __Pyx_check_single_interpreter(void) {
    // -1 until an interpreter's identifier could be read; never reset after that.
    static constinit PY_INT64_T main_interpreter_id = -1;
    // The module registry of that interpreter, held for the life of the process. A
    // restarted interpreter (finalised and initialised again in this process) numbers
    // itself 0 again and may sit at the same address, but its registry is a new object:
    // while this reference keeps the old one allocated, no new one can share its address.
    static constinit PyObject *main_interpreter_registry = nullptr;
    PY_INT64_T current_id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    if (main_interpreter_id == -1) {
        if (current_id == -1) return -1;
        PyObject *registry = PyImport_GetModuleDict();
        if (!registry) return -1;
        Py_INCREF(registry);
        main_interpreter_registry = registry;
        main_interpreter_id = current_id;
        return 0;
    }
    if (current_id != main_interpreter_id || PyImport_GetModuleDict() != main_interpreter_registry) {
        PyErr_SetString(PyExc_ImportError, QORVIX_INTERPRETER_CHANGE_MESSAGE);
        return -1;
    }
    return 0;
}

int __Pyx_copy_spec_to_module(PyObject *spec, PyObject *moddict, const char *from_name, const char *to_name,
                              int allow_none) {
    PyObject *value = PyObject_GetAttrString(spec, from_name);
    int result = 0;
    if (!value) {
        // A spec without the attribute is fine: the key is simply left unset.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return 0;
        }
        return -1;
    }
    if (allow_none || value != Py_None) {
        result = PyDict_SetItemString(moddict, to_name, value);
    }
    Py_DECREF(value);
    return result;
}

#if QORVIX_MODULE_NAME_MUST_BE_UNTRACKED
// Hands back the name itself when its type is not one the collector tracks (str is not),
// otherwise a new exact str with the same text. A format whose whole result would be one
// string argument returns that very object, so an empty text follows it.
static PyObject *__Pyx_UntrackedModuleName(PyObject *name) {
    if (!PyType_IS_GC(Py_TYPE(name))) {
        Py_INCREF(name);
        return name;
    }
    if (PyUnicode_Check(name)) return PyUnicode_FromFormat("%U%s", name, "");
    return PyUnicode_FromFormat("%S", name);
}
#endif

PyObject *__pyx_pymod_create(PyObject *spec, PyModuleDef *def) {
    (void)def;  // the definition the interpreter passes is this module's only one: nothing in it to read
    PyObject *module = NULL, *moddict, *modname;
    if (__Pyx_check_single_interpreter()) return NULL;
    if (__pyx_m) {
        Py_INCREF(__pyx_m);
        return __pyx_m;
    }
    modname = PyObject_GetAttrString(spec, "name");
    if (!modname) return NULL;
#if QORVIX_MODULE_NAME_MUST_BE_UNTRACKED
    {
        PyObject *untracked = __Pyx_UntrackedModuleName(modname);
        Py_DECREF(modname);
        if (!untracked) return NULL;
        modname = untracked;
    }
#endif
    module = PyModule_NewObject(modname);
    Py_DECREF(modname);
    if (!module) return NULL;
    moddict = PyModule_GetDict(module);
    if (!moddict) goto bad;
    if (__Pyx_copy_spec_to_module(spec, moddict, "loader", "__loader__", 1) < 0) goto bad;
    if (__Pyx_copy_spec_to_module(spec, moddict, "origin", "__file__", 1) < 0) goto bad;
    if (__Pyx_copy_spec_to_module(spec, moddict, "parent", "__package__", 1) < 0) goto bad;
    if (__Pyx_copy_spec_to_module(spec, moddict, "submodule_search_locations", "__path__", 0) < 0) goto bad;
    return module;
bad:
    Py_XDECREF(module);
    return NULL;
}
