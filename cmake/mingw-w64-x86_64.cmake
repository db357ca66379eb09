# Cross-builds the Windows programs (64-bit) on Linux with mingw-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DWAVWIDEN_BUILD_GUI=OFF
# The -posix compilers, whose C++ library has std::thread and the rest of
# <thread>/<mutex> (the -win32 ones have not). Linked statically: the program
# then needs nothing beside the system's own DLLs (KERNEL32, msvcrt, bcrypt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WAVWIDEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WAVWIDEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WAVWIDEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${WAVWIDEN_MINGW_TRIPLET}-windres)

# Libraries and headers from the mingw sysroot (and the prefixes given in
# CMAKE_PREFIX_PATH), never from the build machine's /usr; programs (msgfmt,
# ...) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${WAVWIDEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
