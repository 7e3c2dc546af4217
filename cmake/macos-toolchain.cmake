# Builds the macOS programs on Linux with Zig 0.11 (`zig c++`), one architecture per build tree:
#   cmake -S . -B build/macos-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/macos-toolchain.cmake \
#     -DVELMOR_MACOS_ARCH=arm64 -DCMAKE_BUILD_TYPE=Release
# scripts/build-macos.sh builds both trees, joins them into universal binaries and checks them.
# Zig compiles against the macOS headers and links against the libSystem stubs it bundles, and
# links its own libc++ into each program, where an Xcode build links the system's.

set(VELMOR_MACOS_ARCH "" CACHE STRING "The one architecture of this tree: x86_64 or arm64")
# CMake's probes are projects of their own that read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMOR_MACOS_ARCH)
if(VELMOR_MACOS_ARCH STREQUAL "arm64")
  set(zig_arch aarch64)
elseif(VELMOR_MACOS_ARCH STREQUAL "x86_64")
  set(zig_arch x86_64)
else()
  message(FATAL_ERROR "VELMOR_MACOS_ARCH must be x86_64 or arm64, not '${VELMOR_MACOS_ARCH}'")
endif()

# Zig 0.11 carries the headers and stubs of macOS 11, 12 and 13 only (a 14.0 target finds no
# <stdio.h>), so 13.0 is the newest it can build for, and the minimum recorded in the programs.
set(zig_macos_version 13.0)
set(zig_target ${zig_arch}-macos.${zig_macos_version})

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 22.0)  # Darwin 22 is macOS 13
set(CMAKE_SYSTEM_PROCESSOR ${VELMOR_MACOS_ARCH})

set(zig_wrappers ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${zig_wrappers}/zig-cc)
set(CMAKE_CXX_COMPILER ${zig_wrappers}/zig-c++)
set(CMAKE_AR ${zig_wrappers}/zig-ar CACHE FILEPATH "zig ar" FORCE)
set(CMAKE_RANLIB ${zig_wrappers}/zig-ranlib CACHE FILEPATH "zig ranlib" FORCE)
# CMake passes --target=<this> on every compile and link (zig takes it as -target), and then
# identifies the compiler by compiling rather than linking. A probe that links makes zig build
# a Debug libc++ first, a minute or more per architecture; so its probes only compile and archive.
set(CMAKE_C_COMPILER_TARGET ${zig_target})
set(CMAKE_CXX_COMPILER_TARGET ${zig_target})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The project's defaults for a Mac (14.0, both architectures) must not reach this tree, so these
# are forced. With no sysroot, Darwin's platform files neither look for an SDK nor ask xcrun:
# zig brings its own. With two architectures CMake would add "-arch x86_64 -arch arm64", which
# zig refuses, and look for a sysroot per architecture. The deployment target becomes
# -mmacosx-version-min, which zig accepts and ignores, since the -target decides.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "zig supplies the macOS headers and stubs" FORCE)
set(CMAKE_OSX_ARCHITECTURES ${VELMOR_MACOS_ARCH} CACHE STRING "One architecture per zig tree" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET ${zig_macos_version} CACHE STRING "Fixed by zig's target" FORCE)

# Nothing of the Linux machine's own headers, libraries or packages (GoogleTest, benchmark), but
# for nlohmann's JSON parser: headers only, the same for every system. It is seen through a root
# of its own that holds nothing else, so that no other header of /usr/include reaches a compile.
set(packages_root ${CMAKE_CURRENT_LIST_DIR}/../build/macos-packages)
foreach(folder include/nlohmann share/cmake/nlohmann_json)
  if(EXISTS /usr/${folder} AND NOT IS_SYMLINK ${packages_root}/usr/${folder})
    get_filename_component(parent ${packages_root}/usr/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK /usr/${folder} ${packages_root}/usr/${folder} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH ${packages_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
