# Windows x86 (32-bit) with Debian's mingw-w64 cross toolchain: usable as CMAKE_TOOLCHAIN_FILE
# for a build of its own, and read by the planner (as set() commands only), which looks the
# tools up for the main build's Windows x86 deliverables (cmake/windows.cmake).
# tools/setup.sh's table names the Debian package of each.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_OBJCOPY i686-w64-mingw32-objcopy)
