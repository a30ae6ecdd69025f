# Linux aarch64 with Debian's cross toolchain: usable as CMAKE_TOOLCHAIN_FILE for a build of
# its own, and read by the planner (tools/qorvix_tools/plan/toolchains.py, as set() commands only),
# whose record the main build cross-builds the aarch64 deliverables with. The
# tools' names follow targets/machines.tsv (checked by tests/setup/test_machines.py), and
# tools/setup.sh's table names the Debian package of each.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy)
# The machine row's emulator (targets/machines.tsv says why its options), with the cross C
# library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu max,pauth-impdef=on -L /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
