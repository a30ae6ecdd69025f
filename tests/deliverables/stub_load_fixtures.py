"""Small stand-ins for a deliverable, each with one fault the Linux load host must find, and
one without any: a module definition and its entry point in a few lines of C, compiled
against the version's headers like the deliverable.

Each case names what its entry point does differently and the host's checks that must fail
for it (the text after "FAIL  "); for a library that must not load, the text its load
failure must show instead.
"""

from collections import namedtuple

from qorvix_tools.tables import contract

TEXTS = contract.texts()

# name: the case; parts: what differs from the sound fixture (see SOURCE); failures: the
# checks the host must report failed, all others passing; load_error: the dynamic loader's
# text the host must show when the library is not to load, else None.
Fixture = namedtuple("Fixture", "name parts failures load_error")

SOURCE = """\
/* Load-test fixture "%(name)s". */
#include <Python.h>

%(top)s
static PyMethodDef methods[] = {{NULL, NULL, 0, NULL}};
static PyObject *create(PyObject *spec, PyModuleDef *def) { return NULL; }
static int exec_module(PyObject *module) { return 0; }
static PyModuleDef_Slot slots[] = {%(slots)s};
static PyModuleDef definition = {PyModuleDef_HEAD_INIT, %(m_name)s, NULL, %(m_size)s, methods, slots, NULL, NULL, NULL};

__attribute__((visibility("default"))) PyObject *%(entry)s(void) {
    %(body)s
}
"""

SOUND = {
    "top": "",
    "slots": "{Py_mod_create, (void *)create}, {Py_mod_exec, (void *)exec_module}, {0, NULL}",
    "m_name": '"%s"' % TEXTS["module_short_name"],
    "m_size": "0",
    "entry": TEXTS["entry_point"],
    "body": "return PyModuleDef_Init(&definition);",
}

# Real interpreter names that no version's list has: a deliverable needing one would not load
# in the real interpreter's process either (the test checks that the lists lack them).
ABSENT_FUNCTION = "PyList_New"
ABSENT_DATUM = "PyExc_ValueError"

CALLS_CHECK = "the entry point calls PyModuleDef_Init and nothing else"

FIXTURES = (
    Fixture("sound", {}, [], None),
    Fixture("absent function", {"body": "PyList_New(0);\n    return PyModuleDef_Init(&definition);"},
            ["the deliverable loads"], "undefined symbol: " + ABSENT_FUNCTION),
    Fixture("absent datum", {"body": "return PyExc_ValueError ? PyModuleDef_Init(&definition) : NULL;"},
            ["the deliverable loads"], "undefined symbol: " + ABSENT_DATUM),
    Fixture("call at load", {"top": "__attribute__((constructor)) static void at_load(void) { PyDict_New(); }\n"},
            ["loading it calls nothing of the interpreter"], None),
    Fixture("no entry point", {"entry": "PyInit_other_name"}, ["the entry point is exported from its code"], None),
    Fixture("another call", {"body": "PyDict_New();\n    return PyModuleDef_Init(&definition);"},
            [CALLS_CHECK], None),
    Fixture("no initialisation call", {"body": "return (PyObject *)&definition;"}, [CALLS_CHECK], None),
    Fixture("null result", {"body": "PyModuleDef_Init(&definition);\n    return NULL;"},
            ["the definition returned lies in the deliverable's data"], None),
    Fixture("wrong name", {"m_name": '"other_name"'}, ["m_name is the module's short name"], None),
    Fixture("module state", {"m_size": "8"}, ["m_size is 0"], None),
    Fixture("no exec slot", {"slots": "{Py_mod_create, (void *)create}, {0, NULL}"},
            ["m_slots is {Py_mod_create, code}, {Py_mod_exec, code}, {0, NULL}"], None),
    Fixture("slot outside code", {"slots": "{Py_mod_create, (void *)create}, {Py_mod_exec, (void *)methods}, {0, NULL}"},
            ["m_slots is {Py_mod_create, code}, {Py_mod_exec, code}, {0, NULL}"], None),
)


def source(fixture):
    return SOURCE % dict(SOUND, name=fixture.name, **fixture.parts)


def file_name(fixture):
    return "fixture_%s.so" % fixture.name.replace(" ", "_")
