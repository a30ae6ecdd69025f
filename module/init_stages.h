// Initialisation stages that this module has nothing to do in; kept as stages so the
// execution slot's order stays the one every such module follows.
#pragma once

static inline int __Pyx_InitGlobals(void) {
    return 0;
}
static inline int __Pyx_InitCachedBuiltins(void) {
    return 0;
}
static inline int __Pyx_InitCachedConstants(void) {
    return 0;
}
static inline int __Pyx_modinit_global_init_code(void) {
    return 0;
}
static inline int __Pyx_modinit_variable_export_code(void) {
    return 0;
}
static inline int __Pyx_modinit_function_export_code(void) {
    return 0;
}
static inline int __Pyx_modinit_type_init_code(void) {
    return 0;
}
static inline int __Pyx_modinit_type_import_code(void) {
    return 0;
}
static inline int __Pyx_modinit_variable_import_code(void) {
    return 0;
}
static inline int __Pyx_modinit_function_import_code(void) {
    return 0;
}
