/* The deliverable's DLL entry point. No C runtime is linked, so there is nothing to start
 * up or tear down: every static object is constant-initialised and the interpreter
 * drives the module only through PyInit_test_qorvix. Returning TRUE accepts every
 * attach and detach notification. */

int qorvix_dll_entry(void *instance, unsigned long reason, void *reserved) {
    /* The loader's entry-point signature: this DLL's handle, which notification, and the
     * loader's own word on how it was loaded. The answer is TRUE whatever they say. */
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
