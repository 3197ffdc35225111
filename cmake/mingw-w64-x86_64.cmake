# Cross-compiling for 64-bit Windows with Debian's MinGW-w64. The -posix compilers: the static Qt was built with
# them, and its C++ runtime (std::thread, exceptions) must match ours.
#
#   cmake -S . -B build-windows/cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUILVEX_WINDOWS_QT=/path/to/qt-5.15.8-mingw64-static
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILVEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILVEX_MINGW}-windres)

# The static Qt is a target library like the MinGW runtime: packages and libraries come from there only, programs
# (moc, rcc, uic, lrelease) from the build machine.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILVEX_WINDOWS_QT)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILVEX_MINGW})
if(QUILVEX_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${QUILVEX_WINDOWS_QT})
    list(APPEND CMAKE_PREFIX_PATH ${QUILVEX_WINDOWS_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in as well, like Qt: the programs then need no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
