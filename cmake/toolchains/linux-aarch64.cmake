# Linux aarch64 with Debian's cross toolchain: usable as CMAKE_TOOLCHAIN_FILE for a build of
# its own, and read by the main build (cmake/cross_toolchains.cmake), which cross-builds the
# aarch64 deliverables with these tools. QORVIX_TOOLCHAIN_PACKAGES names the Debian package
# of each tool ("variable|package"), for the message when one is missing.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy)
# User-mode emulation with the cross C library. -cpu max offers every feature the emulator
# knows; pauth-impdef=on signs return addresses with a cheap algorithm of the emulator's own
# instead of emulating QARMA, which code built with pointer authentication would make slow.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu max,pauth-impdef=on -L /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(QORVIX_TOOLCHAIN_PACKAGES
    "CMAKE_C_COMPILER|gcc-aarch64-linux-gnu" "CMAKE_CXX_COMPILER|g++-aarch64-linux-gnu"
    "CMAKE_OBJCOPY|binutils-aarch64-linux-gnu" "CMAKE_CROSSCOMPILING_EMULATOR|qemu-user-static")
