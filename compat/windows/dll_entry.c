/* The deliverable's DLL entry point. No C runtime is linked, so there is nothing to start
 * up or tear down: every static object is constant-initialised and the interpreter
 * drives the module only through PyInit_test_qorvix. Returning TRUE accepts every
 * attach and detach notification. */

/* The loader calls it __stdcall, which on x86 pops the arguments on return and decorates
 * the symbol as _qorvix_dll_entry@12; x86-64 has one calling convention, so there the
 * attribute changes nothing. */
__attribute__((stdcall)) int qorvix_dll_entry(void *instance, unsigned long reason, void *reserved) {
    (void)instance; /* The loader's entry-point signature: this DLL's handle, */
    (void)reason;   /* the notification (process or thread attach or detach) */
    (void)reserved; /* and how it was loaded. The answer is TRUE whatever they say. */
    return 1;
}
