# Builds the Windows programs on Linux with mingw-w64 (GCC with POSIX threads):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake
# scripts/build-windows.sh builds with it, checks what came out and runs the tests under Wine.
#
# Every program is linked statically, C and C++ runtimes and winpthreads included, so that it
# needs nothing beside itself but the DLLs that every Windows has (kernel32, advapi32, msvcrt
# and the like); the build script checks the import table of each.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
set(CMAKE_AR ${mingw_prefix}-gcc-ar-posix CACHE FILEPATH "mingw-w64 ar" FORCE)
set(CMAKE_RANLIB ${mingw_prefix}-gcc-ranlib-posix CACHE FILEPATH "mingw-w64 ranlib" FORCE)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# What ships carries no symbol table: a third of the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# Warnings fail the build here as they do in `make test`.
set(CMAKE_COMPILE_WARNING_AS_ERROR ON CACHE BOOL "Warnings as errors")

# Only mingw-w64's own headers and libraries, and none of the Linux machine's (GoogleTest,
# benchmark), but for nlohmann's JSON parser: headers only, the same for every system. It is
# seen through a root of its own that holds nothing else.
set(packages_root ${CMAKE_CURRENT_LIST_DIR}/../build/windows-packages)
foreach(folder include/nlohmann share/cmake/nlohmann_json)
  if(EXISTS /usr/${folder} AND NOT IS_SYMLINK ${packages_root}/usr/${folder})
    get_filename_component(parent ${packages_root}/usr/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${folder} ${packages_root}/usr/${folder} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix} ${packages_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A Windows program run from a cross build, by ctest or a custom command, runs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine64 CACHE FILEPATH "Runs the Windows programs here")
