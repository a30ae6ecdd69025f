#include "module/registry.h"
#include "module/state.h"
#include "module/texts.h"
#include "support/exception_state.h"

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

PyObject *__Pyx_RegistryEntry(PyObject *registry, PyObject *key) {
    return _PyDict_GetItem_KnownHash(registry, key, ((PyASCIIObject *)key)->hash);
}

int __Pyx_InitRegistryKey(PyObject **key, const char *name, Py_ssize_t size) {
    *key = PyUnicode_FromStringAndSize(name, size - 1);
    if (!*key) return -1;
    return PyObject_Hash(*key) == -1 ? -1 : 0;
}

// The interpreter makes the module if the registry holds none under the key's name, and
// stores it there, releasing the entry it replaces, whose finaliser may have removed (and
// freed) the new module again, or left another object in its place. Its result is borrowed
// from the registry: only the object the registry still holds under the name is alive, so
// compare addresses before touching it, then take our own reference.
static PyObject *__Pyx_AddModuleUnderKey(PyObject *registry, PyObject *key, const char *name) {
    PyObject *module = PyImport_AddModule(name);
    if (!module) return NULL;
    PyObject *entry = __Pyx_RegistryEntry(registry, key);
    if (!entry && __Pyx_ErrOccurredInState(__Pyx_PyThreadState_Current)) return NULL;
    if (module == Py_None || entry != module || !__Pyx_IsModuleObject(module)) {
        char message[200];
        PyOS_snprintf(message, sizeof message, QORVIX_REGISTRY_ENTRY_LOST_FORMAT, name);
        PyErr_SetString(PyExc_RuntimeError, message);
        return NULL;
    }
    Py_INCREF(module);
    return module;
}

PyObject *__Pyx_PyImport_AddModuleRef(PyObject **key, const char *name, Py_ssize_t size) {
    if (__Pyx_InitRegistryKey(key, name, size) < 0) return NULL;
    PyObject *registry = PyImport_GetModuleDict();
    if (!registry) return NULL;
    return __Pyx_AddModuleUnderKey(registry, *key, name);
}

PyObject *__Pyx_PyImport_GetModuleRef(PyObject **key, const char *name, Py_ssize_t size) {
    if (__Pyx_InitRegistryKey(key, name, size) < 0) return NULL;
    PyObject *registry = PyImport_GetModuleDict();
    if (!registry) return NULL;
    PyObject *entry = __Pyx_RegistryEntry(registry, *key);
    if (entry && __Pyx_IsModuleObject(entry)) {
        // What the interpreter's own lookup would hand back, found without making anything.
        Py_INCREF(entry);
        return entry;
    }
    if (!entry && __Pyx_ErrOccurredInState(__Pyx_PyThreadState_Current)) return NULL;
    return __Pyx_AddModuleUnderKey(registry, *key, name);
}

void __Pyx_RegistryDropEntry(PyObject *registry, PyObject *key, PyObject *module) {
    PyThreadState *tstate = __Pyx_PyThreadState_Current;
    PyObject *type, *value, *tb;
    // The lookup and the removal compare keys, which may run Python code: never with an
    // exception pending.
    __Pyx_ErrFetchInState(tstate, &type, &value, &tb);
    if (__Pyx_RegistryEntry(registry, key) == module) {
        // The registry's own mapping slot, as PyObject_DelItem calls it (for a dictionary,
        // PyDict_DelItem).
        (void)Py_TYPE(registry)->tp_as_mapping->mp_ass_subscript(registry, key, NULL);
    }
    // Whatever the lookup or the removal raised gives way to the failure's exception.
    __Pyx_ErrRestoreInState(tstate, type, value, tb);
}
