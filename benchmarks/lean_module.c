/* The reference of the import budget: a lean hand-written module that makes the same
   interpreter calls as our module does for a successful import, and nothing else.
   A failing call just returns failure with the interpreter's own exception pending (or
   none); there is no traceback entry, no message of its own, no code-object cache.
   Built under our module's names so it replaces our library in an identical folder:
   the build line gives them (-DLEAN_PACKAGE=<package> -DLEAN_NAME=<short name>). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(LEAN_PACKAGE) || !defined(LEAN_NAME)
#error "build with -DLEAN_PACKAGE=<package> -DLEAN_NAME=<the module's short name>"
#endif
/* Two steps are needed because # and ## do not expand their operand: the outer macro replaces
   LEAN_NAME by its value first, so the value is quoted or pasted, not the word LEAN_NAME. */
#define LEAN_TEXT_(name) #name
#define LEAN_TEXT(name) LEAN_TEXT_(name)
#define LEAN_INIT_(name) PyInit_##name
#define LEAN_INIT(name) LEAN_INIT_(name)
/* Adjacent literals join: package a and name b give "a.b". */
#define LEAN_FULL_NAME LEAN_TEXT(LEAN_PACKAGE) "." LEAN_TEXT(LEAN_NAME)

/* Owned reference, NULL until lean_exec adopts a module and again after it fails. */
static PyObject *lean_module_object;
/* Not static, so the compiler cannot prove it is never set and drop the __name__ branch. */
__attribute__((visibility("hidden"))) int lean_is_main;
/* -1 means no interpreter is recorded yet; lean_create sets this and the registry together. */
static PY_INT64_T lean_interpreter_id = -1;
static PyObject *lean_interpreter_registry;
static PyObject *lean_dict, *lean_builtins, *lean_runtime;
static PyObject *lean_empty_tuple, *lean_empty_bytes, *lean_empty_unicode;
/* Same order as lean_name_texts; lean_exec picks entries by index, so the two must stay in step. */
static PyObject *lean_names[5];
static const char *const lean_name_texts[5] = {"?", "cline_in_traceback", "__main__", "__name__", "__test__"};

/* A missing attribute counts as success and leaves the key unset; any other lookup error returns
   -1. With allow_none at 0, a None value is skipped too. */
static int lean_copy(PyObject *spec, PyObject *dict, const char *from, const char *to, int allow_none) {
    PyObject *value = PyObject_GetAttrString(spec, from);
    int result = 0;
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (allow_none || value != Py_None) result = PyDict_SetItemString(dict, to, value);
    Py_DECREF(value);
    return result;
}

static PyObject *lean_create(PyObject *spec, PyModuleDef *def) {
    PyObject *name, *module, *dict;
    PY_INT64_T id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    (void)def;
    if (lean_interpreter_id == -1) {
        /* The registry comes back borrowed, so a reference is taken: while it is held, no other
           dictionary can have this address, which keeps the later comparison meaningful. */
        if (id == -1 || !(lean_interpreter_registry = PyImport_GetModuleDict())) return NULL;
        Py_INCREF(lean_interpreter_registry);
        /* Stored last, so a failed first attempt leaves -1 and the next call tries again. */
        lean_interpreter_id = id;
    } else if (id != lean_interpreter_id || PyImport_GetModuleDict() != lean_interpreter_registry) {
        return NULL;
    }
    /* A repeated import gets the same module with a new reference, and lean_exec then returns 0
       for it at once. */
    if (lean_module_object) {
        Py_INCREF(lean_module_object);
        return lean_module_object;
    }
    name = PyObject_GetAttrString(spec, "name");
    if (!name) return NULL;
    module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!module) return NULL;
    dict = PyModule_GetDict(module);
    /* None is refused only for __path__, since having that attribute marks a module as a package. */
    if (!dict || lean_copy(spec, dict, "loader", "__loader__", 1) < 0 ||
        lean_copy(spec, dict, "origin", "__file__", 1) < 0 || lean_copy(spec, dict, "parent", "__package__", 1) < 0 ||
        lean_copy(spec, dict, "submodule_search_locations", "__path__", 0) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}

static unsigned long lean_runtime_version(void) {
#if PY_VERSION_HEX >= 0x030B0000
    /* Clears the release level and serial: 0x030B04F0 becomes 0x030B0400. */
    return Py_Version & ~0xFFUL;
#else
    const char *text = Py_GetVersion();
    unsigned long version = 0, factor = 0x01000000;
    /* "3.10.4 " adds 0x03000000, 0x000A0000 and 0x400, giving 0x030A0400; the space then ends the
       loop. */
    while (factor) {
        unsigned int digit = 0;
        while (*text >= '0' && *text <= '9') digit = digit * 10 + (unsigned int)(*text++ - '0');
        version += factor * digit;
        if (*text != '.') break;
        factor >>= 8;
        text++;
    }
    return version;
#endif
}

static int lean_exec(PyObject *module) {
    PyObject *registry, *test;
    int i;
    if (lean_module_object) return lean_module_object == module ? 0 : -1;
    /* Taken before anything can fail, so the path at bad has a reference to drop. */
    Py_INCREF(module);
    lean_module_object = module;
    if (!(lean_dict = PyModule_GetDict(module))) goto bad;
    Py_INCREF(lean_dict);
    /* PyImport_AddModule returns a borrowed reference, hence the increment after it. */
    if (!(lean_builtins = PyImport_AddModule("builtins"))) goto bad;
    Py_INCREF(lean_builtins);
    if (!(lean_runtime = PyImport_AddModule("qorvix_runtime"))) goto bad;
    Py_INCREF(lean_runtime);
    if (PyObject_SetAttrString(module, "__builtins__", lean_builtins) < 0) goto bad;
    /* Only major and minor count: 3.11.2 and 3.11.9 both reduce to 0x030B0000. The warning call is
       negative only when the warning is raised as an exception. */
    if ((lean_runtime_version() & 0xFFFF0000UL) != ((unsigned long)PY_VERSION_HEX & 0xFFFF0000UL) &&
        PyErr_WarnEx(NULL, "compile time and runtime Python versions differ", 1) < 0)
        goto bad;
    if (!(lean_empty_tuple = PyTuple_New(0))) goto bad;
    if (!(lean_empty_bytes = PyBytes_FromStringAndSize("", 0))) goto bad;
    if (!(lean_empty_unicode = PyUnicode_FromStringAndSize("", 0))) goto bad;
    for (i = 0; i < 5; i++) {
        if (!(lean_names[i] = PyUnicode_InternFromString(lean_name_texts[i]))) goto bad;
        /* Hashing now caches the hash in the string. */
        if (PyObject_Hash(lean_names[i]) == -1) goto bad;
    }
    if (lean_is_main && PyObject_SetAttr(module, lean_names[3], lean_names[2]) < 0) goto bad;
    if (!(registry = PyImport_GetModuleDict())) goto bad;
    /* An entry already under the full name is left as it is. */
    if (!PyDict_GetItemString(registry, LEAN_FULL_NAME) && PyDict_SetItemString(registry, LEAN_FULL_NAME, module) < 0)
        goto bad;
    if (!(test = PyDict_New())) goto bad;
    if (PyDict_SetItem(lean_dict, lean_names[4], test) < 0) {
        Py_DECREF(test);
        goto bad;
    }
    /* The module's dictionary holds its own reference by now. */
    Py_DECREF(test);
    return 0;
bad:
    /* Cleared so that a later run does not take the early return above. */
    lean_module_object = NULL;
    Py_DECREF(module);
    return -1;
}

static PyModuleDef_Slot lean_slots[] = {
    {Py_mod_create, (void *)lean_create},
    {Py_mod_exec, (void *)lean_exec},
    {0, NULL},
};

static PyMethodDef lean_methods[] = {{NULL, NULL, 0, NULL}};

static struct PyModuleDef lean_def = {
    PyModuleDef_HEAD_INIT, LEAN_TEXT(LEAN_NAME), NULL, 0, lean_methods, lean_slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC LEAN_INIT(LEAN_NAME)(void) {
    /* Returns the definition, not a module; the interpreter then runs the slots, creation before
       execution. */
    return PyModuleDef_Init(&lean_def);
}
