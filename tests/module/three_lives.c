// Runs each argument as the Python source of one life of the interpreter, all in this one
// process: Py_Initialize, the source, Py_FinalizeEx, then the next life. Extension modules
// stay loaded from one life to the next, with whatever process-wide state they keep.
// Exits 0 when every source ran without an uncaught exception and every life finalised.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdio.h>

int main(int argc, char **argv) {
    for (int life = 1; life < argc; life++) {
        Py_Initialize();
        int failed = PyRun_SimpleString(argv[life]);
        if (Py_FinalizeEx() < 0) {
            fprintf(stderr, "life %d could not be finalised\n", life);
            return 2;
        }
        if (failed) {
            fprintf(stderr, "life %d ended with an uncaught exception\n", life);
            return 1;
        }
    }
    return 0;
}
