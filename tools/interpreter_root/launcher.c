/* The interpreter's own command line, with the C API in libpython's shared library: Debian's
   executables contain the interpreter, so a preloaded library could not interpose on it. */
int Py_BytesMain(int argc, char **argv);

int main(int argc, char **argv) {
    return Py_BytesMain(argc, argv);
}
