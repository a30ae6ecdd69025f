/* Stands where an emulated interpreter's executable was, as a host program: it runs the
   emulator on the real executable (moved aside) with the root as the emulator's prefix, and
   gives the real one this stand-in's path as argv[0]. So sys.executable names a program that
   the host runs, a child started from it works without binfmt, and the interpreter finds its
   prefix in the root. Built static, with the paths fixed at build time:
     EMULATOR, CPU (the emulator's -cpu value, may be empty), ROOT, REAL, SELF. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    enum { FIXED = 8 };
    char **args = calloc((size_t)argc + FIXED + 1, sizeof *args);
    int n = 0;
    if (args == NULL) {
        fputs("out of memory\n", stderr);
        return 127;
    }
    args[n++] = EMULATOR;
    if (CPU[0] != '\0') {
        args[n++] = "-cpu";
        args[n++] = CPU;
    }
    args[n++] = "-L";
    args[n++] = ROOT;
    /* The path it was started by, when it is one (a virtual environment's link finds its
       pyvenv.cfg by it); a bare name is this stand-in's own path. */
    args[n++] = "-0";
    args[n++] = strchr(argv[0], '/') != NULL ? argv[0] : SELF;
    args[n++] = REAL;
    for (int i = 1; i < argc; i++) {
        args[n++] = argv[i];
    }
    args[n] = NULL;
    execv(EMULATOR, args);
    fprintf(stderr, "%s: cannot run the emulator %s: %s\n", SELF, EMULATOR, strerror(errno));
    return 127;
}
