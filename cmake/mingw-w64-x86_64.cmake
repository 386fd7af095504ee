# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, which have
# std::thread and std::mutex). Libraries and headers are looked up only in the mingw-w64 sysroot and
# in the folders given in CMAKE_FIND_ROOT_PATH, never among the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELBRIM_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELBRIM_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELBRIM_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELBRIM_MINGW_HOST}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZELBRIM_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL beside the program: libgcc, libstdc++ and winpthread go into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# No link time in the PE header: the same sources give the same bytes.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")

# Tests built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
