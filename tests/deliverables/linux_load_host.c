/* Loads a Linux deliverable the way the interpreter does and checks its entry point.
 *
 *     linux_load_host STAND_IN.so PATH/test_qorvix.cpython-3X-ARCH-linux-gnu.so
 *
 * Built once per interpreter version and architecture with that version's headers, so the
 * module definition is read through the version's own layout; run under the architecture's
 * emulator where it is not the build machine's. The stand-in (linux_stand_in.py) defines
 * exactly the interpreter names the deliverable may use and reports every call to
 * qorvix_host_record_call (load_host_checks.h), which the host exports for it (linked with
 * -rdynamic).
 *
 * The stand-in is loaded with RTLD_GLOBAL, as the interpreter's names are global in the
 * interpreter's process, and the deliverable with RTLD_NOW, as the interpreter loads it:
 * a name that neither the stand-in nor the deliverable's own libraries define fails the
 * load, and dlerror names it. */

// dlinfo and dl_iterate_phdr; pyconfig.h of some versions defines it the same way.
#define _GNU_SOURCE 1
#define PY_SSIZE_T_CLEAN
// The module's names come from the build line: -DQORVIX_SHORT_NAME="..." -DQORVIX_ENTRY_POINT="...".
#if !defined(QORVIX_SHORT_NAME) || !defined(QORVIX_ENTRY_POINT)
#error "build with the module's short name and entry point defined as string literals"
#endif
#include <Python.h>

#include <dlfcn.h>
#include <link.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "load_host_checks.h"

// The name of the deliverable in the loader's list of objects.
static const char *deliverable_name;

// Where an address lies: the object holding it and its loadable segment's flags.
struct place {
    uintptr_t address;
    const char *object;
    ElfW(Word) flags;
};

static int find_segment(struct dl_phdr_info *info, size_t size, void *data) {
    struct place *place = data;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        uintptr_t start = (uintptr_t)info->dlpi_addr + segment->p_vaddr;
        if (segment->p_type == PT_LOAD && place->address >= start && place->address - start < segment->p_memsz) {
            place->object = info->dlpi_name;
            place->flags = segment->p_flags;
            return 1;
        }
    }
    return 0;
}

/* The flags of the deliverable's segment holding ADDRESS, or 0 outside the deliverable. */
static ElfW(Word) segment_flags_at(const void *address) {
    struct place place = {(uintptr_t)address, NULL, 0};
    if (!address || !dl_iterate_phdr(find_segment, &place)) return 0;
    return place.object && strcmp(place.object, deliverable_name) == 0 ? place.flags : 0;
}

static int in_code(const void *address) {
    return (segment_flags_at(address) & PF_X) != 0;
}

static int in_data(const void *address) {
    ElfW(Word) flags = segment_flags_at(address);
    return flags != 0 && !(flags & PF_X);
}

// Read-only data such as the name may share the code's segment (aarch64 links it so).
static int in_name(const void *address) {
    return segment_flags_at(address) != 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: linux_load_host STAND_IN_LIBRARY DELIVERABLE\n");
        return 2;
    }
    // Line by line, so that what was checked stays on record if a call brings the host down.
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("CPython %d.%d layout, loading %s\n", PY_MAJOR_VERSION, PY_MINOR_VERSION, argv[2]);

    void *stand_in = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    expect(stand_in != NULL, "the stand-in interpreter library loads");
    if (!stand_in) {
        printf("      dlopen: %s\n", dlerror());
        return finish();
    }
    void *module = dlopen(argv[2], RTLD_NOW);
    expect(module != NULL, "the deliverable loads");
    if (!module) {
        printf("      dlopen: %s\n", dlerror());
        return finish();
    }
    struct link_map *map = NULL;
    expect(dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map, "the loader lists the deliverable");
    if (!map) return finish();
    deliverable_name = map->l_name;
    expect(call_count == 0, "loading it calls nothing of the interpreter");
    show_calls("at load, call");

    void *entry = dlsym(module, QORVIX_ENTRY_POINT);
    expect(entry != NULL && in_code(entry), "the entry point is exported from its code");
    if (!entry || !in_code(entry)) return finish();
    call_count = 0;
    PyObject *result = ((PyObject * (*)(void)) entry)();
    expect(call_count == 1 && strcmp(recorded_calls[0], "PyModuleDef_Init") == 0,
           "the entry point calls PyModuleDef_Init and nothing else");
    show_calls("call");
    check_definition(result);
    return finish();
}
