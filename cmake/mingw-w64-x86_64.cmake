# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the posix thread model,
# which std::thread and std::mutex need). The programs are linked statically, so they run under wine, and on
# Windows, without the compiler's runtime DLLs beside them; tests run through wine (see tests/windows/).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TASTREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TASTREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TASTREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TASTREL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TASTREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No interprocedural register allocation: with it, GCC lets a caller keep values in registers the calling
# convention leaves to the callee whenever the callee's copy in the same object does not touch them. A template
# instantiated in two objects (std::mt19937's refill in Qt's QRandomGenerator and in the program) is one COMDAT
# symbol that the linker takes from either object; a caller in Qt's static library then runs our copy, which does
# use those registers, and goes on with a clobbered pointer. On ELF GCC knows the copy may be replaced; on PE it
# does not.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
