/* Loads a Windows deliverable under a real PE loader (Wine) and checks its entry point.
 *
 *     load_host.exe PATH\test_qorvix.cp3X-win_amd64.pyd   (or .cp3X-win32.pyd)
 *
 * Built once per interpreter version and architecture with that version's headers and the
 * architecture's compiler, so the module definition is read through the version's own
 * layout, and the deliverable's headers and import thunks through the native-width PE
 * structures (PE32+ on x86-64, PE32 on x86). It sits next to a stand-in
 * python3X.dll (tests/deliverables/stand_in.py) that exports exactly the names the
 * deliverable may use, and which reports every call to qorvix_host_record_call
 * (load_host_checks.h).
 *
 * Wine binds an import that the named DLL lacks to a stub of its own instead of failing
 * the load, so every import of the deliverable is resolved again here with GetProcAddress,
 * as the Windows loader would do, and must land on the same address. */

#define PY_SSIZE_T_CLEAN
// The module's names come from the build line: -DQORVIX_SHORT_NAME="..." -DQORVIX_ENTRY_POINT="...".
#if !defined(QORVIX_SHORT_NAME) || !defined(QORVIX_ENTRY_POINT)
#error "build with the module's short name and entry point defined as string literals"
#endif
#include <Python.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "load_host_checks.h"

// The deliverable, once loaded.
static HMODULE deliverable;

static const IMAGE_NT_HEADERS *nt_headers(HMODULE module) {
    const unsigned char *base = (const unsigned char *)module;
    return (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
}

/* The characteristics of the deliverable's section holding ADDRESS, or 0 outside every section. */
static DWORD section_flags_at(const void *address) {
    const IMAGE_NT_HEADERS *nt = nt_headers(deliverable);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    ULONG_PTR rva = (ULONG_PTR)address - (ULONG_PTR)deliverable;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        DWORD size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) return section->Characteristics;
    }
    return 0;
}

static int in_code(const void *address) {
    return (section_flags_at(address) & IMAGE_SCN_MEM_EXECUTE) != 0;
}

static int in_data(const void *address) {
    DWORD flags = section_flags_at(address);
    return flags != 0 && !(flags & IMAGE_SCN_MEM_EXECUTE);
}

// The name lies in read-only data, a section of its own apart from the code.
static int in_name(const void *address) {
    return in_data(address);
}

/* Resolves every import of MODULE from the DLL it names and compares with what the loader
 * bound. Returns the number of names imported from INTERPRETER_DLL. */
static int check_imports(HMODULE module, const char *interpreter_dll, const wchar_t *expected_path) {
    const unsigned char *base = (const unsigned char *)module;
    const IMAGE_DATA_DIRECTORY *dir = &nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_IMPORT_DESCRIPTOR *desc = (const IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress);
    int interpreter_names = 0;
    char line[512];
    for (; dir->VirtualAddress && desc->Name; desc++) {
        const char *dll = (const char *)(base + desc->Name);
        HMODULE library = GetModuleHandleA(dll);
        snprintf(line, sizeof line, "%s is loaded", dll);
        expect(library != NULL, line);
        if (!library) continue;
        int is_interpreter = _stricmp(dll, interpreter_dll) == 0;
        if (is_interpreter) {
            wchar_t path[MAX_PATH];
            GetModuleFileNameW(library, path, MAX_PATH);
            snprintf(line, sizeof line, "%s is the stand-in next to the host", dll);
            expect(_wcsicmp(path, expected_path) == 0, line);
        }
        const IMAGE_THUNK_DATA *lookup =
            (const IMAGE_THUNK_DATA *)(base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk));
        const IMAGE_THUNK_DATA *bound = (const IMAGE_THUNK_DATA *)(base + desc->FirstThunk);
        for (; lookup->u1.AddressOfData; lookup++, bound++) {
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) {
                snprintf(line, sizeof line, "%s!#%u imported by name", dll,
                         (unsigned)IMAGE_ORDINAL(lookup->u1.Ordinal));
                expect(0, line);
                continue;
            }
            const char *name = (const char *)((const IMAGE_IMPORT_BY_NAME *)(base + lookup->u1.AddressOfData))->Name;
            FARPROC address = GetProcAddress(library, name);
            if (!address || (ULONG_PTR)address != (ULONG_PTR)bound->u1.Function) {
                snprintf(line, sizeof line, "%s!%s exported by %s and bound to it", dll, name, dll);
                expect(0, line);
            }
            interpreter_names += is_interpreter;
        }
    }
    return interpreter_names;
}

/* A path given the Unix way is reached through Wine's Z: drive. It comes as a wide string:
   the narrow argv is in the ANSI code page, which cannot hold every character of a path. */
static void windows_path(const wchar_t *given, wchar_t *out, size_t size) {
    size_t n = 0;
    if (given[0] == L'/') {
        out[n++] = L'Z';
        out[n++] = L':';
    }
    for (const wchar_t *p = given; *p && n + 1 < size; p++) out[n++] = *p == L'/' ? L'\\' : *p;
    out[n] = 0;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: load_host PATH_OF_PYD\n");
        return 2;
    }
    char interpreter_dll[32];
    snprintf(interpreter_dll, sizeof interpreter_dll, "python%d%d.dll", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    wchar_t stand_in[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, stand_in, MAX_PATH);
    while (length && stand_in[length - 1] != L'\\') length--;
    MultiByteToWideChar(CP_UTF8, 0, interpreter_dll, -1, stand_in + length, (int)(MAX_PATH - length));

    wchar_t pyd_path[MAX_PATH];
    windows_path(argv[1], pyd_path, MAX_PATH);
    char shown[MAX_PATH * 4];
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, shown, (int)sizeof shown, NULL, NULL);
    printf("CPython %d.%d layout, loading %s\n", PY_MAJOR_VERSION, PY_MINOR_VERSION, shown);

    deliverable = LoadLibraryW(pyd_path);
    expect(deliverable != NULL, "the deliverable loads");
    if (!deliverable) {
        printf("      LoadLibrary failed with error %lu\n", GetLastError());
        return finish();
    }
    expect(call_count == 0, "loading it calls nothing of the interpreter");

    int imported = check_imports(deliverable, interpreter_dll, stand_in);
    expect(imported > 0, "it imports from its interpreter's library");

    FARPROC entry = GetProcAddress(deliverable, QORVIX_ENTRY_POINT);
    expect(entry != NULL && in_code((const void *)entry), "the entry point is exported from its code");
    if (!entry) return finish();
    call_count = 0;
    PyObject *result = ((PyObject * (*)(void))(void *)entry)();
    expect(call_count == 1 && strcmp(recorded_calls[0], "PyModuleDef_Init") == 0,
           "the entry point calls PyModuleDef_Init and nothing else");
    show_calls("call");
    check_definition(result);
    return finish();
}
