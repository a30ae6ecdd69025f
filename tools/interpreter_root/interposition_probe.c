/* Preloaded while a new root is checked: a launcher that reaches the C API through its
   shared library sees this version text instead of the interpreter's. */
const char *Py_GetVersion(void) {
    return "interposed by the root's check";
}
