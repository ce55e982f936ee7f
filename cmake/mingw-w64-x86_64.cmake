# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# posix thread model, which std::thread and std::mutex need). Tests run through Wine.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQELVAN_WINDOWS_DEPS=<prefix>
#
# QELVAN_WINDOWS_DEPS is the folder scripts/windows_deps.sh prints (headers and static
# libraries built from Debian's packages); scripts/build-windows.sh passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELVAN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QELVAN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELVAN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QELVAN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QELVAN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QELVAN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Libraries and headers only from the MinGW sysroot and the dependency folder, never the
# build machine's own /usr/include; programs (wine, tclsh) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QELVAN_MINGW_TRIPLET} ${QELVAN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine.
find_program(QELVAN_WINE NAMES wine wine64)
if(QELVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QELVAN_WINE})
endif()
