# Cross build for little-endian MIPS (o32) with musl instead of glibc: Debian's
# mipsel-linux-gnu compilers with the specs file of musl-dev:mipsel (after
# dpkg --add-architecture mipsel), which gives them musl's headers, start
# files and C library. Debian has no C++ library for musl and nothing that
# ships needs one; the build links its programs with the C driver. Programs
# of the build run under qemu's user-mode emulator; musl's loader is
# /lib/ld-musl-mipsel.so.1, from musl:mipsel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(UPLINKD_MUSL_SPECS /usr/lib/mipsel-linux-musl/musl-gcc.specs)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
# The compile flags reach the link line too: the specs are given once.
set(CMAKE_C_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")

set(CMAKE_FIND_ROOT_PATH /usr/lib/mipsel-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel)

# The compiler checks build a library, not a program: g++ would link a
# program with the glibc-built libstdc++.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Pages of 4 KiB, as in the glibc toolchain files for MIPS.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
