# Cross build for 64-bit ARM with musl instead of glibc: Debian's
# aarch64-linux-gnu compilers with the specs file of musl-dev:arm64 (after
# dpkg --add-architecture arm64), which gives them musl's headers, start
# files and C library. Debian has no C++ library for musl and nothing that
# ships needs one; the build links its programs with the C driver. Programs
# of the build run under qemu's user-mode emulator; musl's loader is
# /lib/ld-musl-aarch64.so.1, from musl:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(UPLINKD_MUSL_SPECS /usr/lib/aarch64-linux-musl/musl-gcc.specs)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The compile flags reach the link line too: the specs are given once.
set(CMAKE_C_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")

set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# The compiler checks build a library, not a program: g++ would link a
# program with the glibc-built libstdc++.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Pages of 4 KiB, as in the glibc toolchain file for this processor.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
