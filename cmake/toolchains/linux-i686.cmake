# Linux i686 with Debian's cross toolchain: usable as CMAKE_TOOLCHAIN_FILE for a build of its
# own, and read by the main build (cmake/cross_toolchains.cmake), which cross-builds the i686
# deliverables with these tools. QORVIX_TOOLCHAIN_PACKAGES names the Debian package of each
# tool ("variable|package"), for the message when one is missing.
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
set(QORVIX_TOOLCHAIN_PACKAGES "CMAKE_C_COMPILER|gcc-i686-linux-gnu" "CMAKE_CXX_COMPILER|g++-i686-linux-gnu"
                              "CMAKE_OBJCOPY|binutils-i686-linux-gnu" "CMAKE_CROSSCOMPILING_EMULATOR|libc6-i386-cross")
