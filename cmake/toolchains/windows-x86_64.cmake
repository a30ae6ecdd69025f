# Windows x86-64 with Debian's mingw-w64 cross toolchain: usable as CMAKE_TOOLCHAIN_FILE for a
# build of its own, and read by the planner (as set() commands only), which looks the tools
# up for the main build's Windows deliverables (cmake/windows.cmake). tools/setup.sh's table
# names the Debian package of each.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)
set(CMAKE_OBJCOPY x86_64-w64-mingw32-objcopy)
