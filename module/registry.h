// The interpreter's module registry (sys.modules' dictionary) as the execution slot uses
// it: entries looked up by keys that carry their hash, so a failed lookup reports its own
// error, and an entry of the slot's own taken back after a failure.
#pragma once

#include "compat/python_api.h"

// Makes the registry key *key from name (size bytes, its terminator included), a str
// hashed now so that every lookup passes the stored hash.
int __Pyx_InitRegistryKey(PyObject **key, const char *name, Py_ssize_t size);

// The entry under key (a str whose hash is stored), borrowed; null with nothing pending when
// the name is absent, null with the lookup's exception pending when it failed (a key
// comparison raised).
PyObject *__Pyx_RegistryEntry(PyObject *registry, PyObject *key);

// The module the registry holds under name, made there if it holds none, with a new
// reference of our own. Both first make the registry key *key from name, which the state
// then holds. AddModuleRef has the interpreter make or find the module, then checks the
// registry's entry; GetModuleRef first looks for a module in the registry, where a name
// that is always registered ("builtins") is found at once.
PyObject *__Pyx_PyImport_AddModuleRef(PyObject **key, const char *name, Py_ssize_t size);
PyObject *__Pyx_PyImport_GetModuleRef(PyObject **key, const char *name, Py_ssize_t size);

// Removes the entry under key while it is still module; the pending exception stays as it
// is, whatever the lookup or the removal raise.
void __Pyx_RegistryDropEntry(PyObject *registry, PyObject *key, PyObject *module);
