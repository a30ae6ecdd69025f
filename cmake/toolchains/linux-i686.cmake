# Linux i686 with Debian's cross toolchain: usable as CMAKE_TOOLCHAIN_FILE for a build of its
# own, and read by the planner (tools/qorvix_tools/plan/toolchains.py, as set() commands only),
# whose record the main build cross-builds the i686 deliverables with. The tools' names
# follow targets/machines.tsv (checked by tests/setup/test_machines.py), and
# tools/setup.sh's table names the Debian package of each.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_OBJCOPY i686-linux-gnu-objcopy)
# An x86-64 processor runs i686 code itself: the cross C library's own loader starts a
# program with that library. (qemu-i386 would read the host's loader cache and fail.)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
