// The execution slot's failure points, as native line numbers. They are fixed
// numbers, the same on every target, so tracebacks read alike everywhere.
#pragma once

enum class __Pyx_FailurePoint : int {
    ModuleDict = 2213,
    BuiltinsModule = 2215,
    SharedRuntimeModule = 2216,
    SetBuiltins = 2217,
    VersionWarning = 2228,
    EmptyTuple = 2232,
    EmptyBytes = 2233,
    EmptyUnicode = 2234,
    NameTable = 2259,
    SetMainName = 2266,
    RegistryDict = 2270,
    RegistryEntry = 2272,
    TestDictNew = 2298,
    TestDictStore = 2300,
};

// Module source line of every failure point: the module body is one line.
constexpr int __pyx_failure_source_line = 1;
