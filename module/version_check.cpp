#include "module/version_check.h"
#include "module/texts.h"
#include "module/version_text.h"

unsigned long __Pyx_get_runtime_version(void) {
#if QORVIX_RUNTIME_VERSION_FROM_TEXT
    return __Pyx_parse_version_text(Py_GetVersion());
#else
    return Py_Version & ~0xFFUL;
#endif
}

int __Pyx_check_binary_version(unsigned long ct_version, unsigned long rt_version, int allow_newer) {
    (void)allow_newer;  // always 0: a build serves one version, so any other major.minor warns, newer or older
    const unsigned long MAJOR_MINOR = 0xFFFF0000UL;
    if ((rt_version & MAJOR_MINOR) == (ct_version & MAJOR_MINOR)) return 0;
    char message[200];
    PyOS_snprintf(message, sizeof(message), QORVIX_VERSION_WARNING_FORMAT, (int)(ct_version >> 24),
                  (int)((ct_version >> 16) & 0xFF), QORVIX_MODULE_FULL_NAME, QORVIX_VERSION_MISMATCH_WORDS,
                  (int)(rt_version >> 24), (int)((rt_version >> 16) & 0xFF));
    return PyErr_WarnEx(NULL, message, 1);
}
