// Decides whether a call comes from the module: the return address is looked up in
// the load segments of the objects mapped into the process, remembered per object so
// that the interpreter's own calls cost a few comparisons.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include "fault_injector.h"

typedef struct {
    uintptr_t start, end;
    int is_module;
} qf_segment;

enum { QF_MAX_SEGMENTS = 1024 };
static qf_segment segments[QF_MAX_SEGMENTS];
static int segment_count;

// Any library whose file name starts with this belongs to the module: the deliverables
// under their per-version names and copies of one under the generic name.
static const char module_file_prefix[] = "test_qorvix";

static int names_module(const char *path) {
    if (!path) return 0;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, module_file_prefix, sizeof(module_file_prefix) - 1) == 0;
}

static int is_recorded(uintptr_t address) {
    for (int i = 0; i < segment_count; i++) {
        if (segments[i].start <= address && address < segments[i].end) return 1;
    }
    return 0;
}

static int record_object(struct dl_phdr_info *info, size_t size, void *unused) {
    (void)size;
    (void)unused;
    int is_module = names_module(info->dlpi_name);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph->p_vaddr;
        if (is_recorded(start) || segment_count == QF_MAX_SEGMENTS) continue;
        segments[segment_count].start = start;
        segments[segment_count].end = start + ph->p_memsz;
        segments[segment_count].is_module = is_module;
        segment_count++;
    }
    return 0;
}

void qf_scan_loaded_objects(void) {
    dl_iterate_phdr(record_object, NULL);
}

int qf_is_module_code(const void *address) {
    uintptr_t a = (uintptr_t)address;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < segment_count; i++) {
            if (segments[i].start <= a && a < segments[i].end) return segments[i].is_module;
        }
        // An object loaded since the last scan, such as the module itself.
        if (pass == 0) qf_scan_loaded_objects();
    }
    return 0;
}
