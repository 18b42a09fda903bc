# Cross build for the router's 32-bit ARM with musl instead of glibc:
# Debian's arm-linux-gnueabihf compilers with the specs file of musl-dev:armhf
# (after dpkg --add-architecture armhf), which gives them musl's headers,
# start files and C library. Debian has no C++ library for musl and nothing
# that ships needs one; the build links its programs with the C driver.
# Programs of the build run under qemu's user-mode emulator; musl's loader
# is /lib/ld-musl-armhf.so.1, from musl:armhf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(UPLINKD_MUSL_SPECS /usr/lib/arm-linux-musleabihf/musl-gcc.specs)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The compile flags reach the link line too: the specs are given once.
set(CMAKE_C_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")

set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-linux-musleabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# The compiler checks build a library, not a program: g++ would link a
# program with the glibc-built libstdc++.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
