# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, which
# have std::thread). The runtime is linked statically: the executables need no DLL
# besides the system's.
#
# -DZORVANEL_MINGW_PREFIX=<folder printed by scripts/windows-deps.sh> adds the libraries built
# there for this target (all static): find_package, find_library and pkg-config search it
# before the cross compiler's own root, and FindOpenSSL takes the static libraries with the
# system libraries they need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(ZORVANEL_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZORVANEL_MINGW_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${ZORVANEL_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORVANEL_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run through Wine; -DCMAKE_CROSSCOMPILING_EMULATOR= turns that off (e.g. for configure
# checks that would run a program).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
