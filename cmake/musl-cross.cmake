# Shared by the toolchain files of the musl cross builds: Debian's glibc
# cross compilers with the specs file of musl-dev for that architecture
# (after dpkg --add-architecture), which gives them musl's headers, start
# files and C library. Each sets UPLINKD_MUSL_TRIPLET (musl's folder under
# /usr/lib), UPLINKD_TRIPLET (the compilers' prefix) and UPLINKD_PROCESSOR,
# then includes this. Debian has no C++ library for musl and nothing that
# ships needs one; the build links its programs with the C driver.
# Programs of the build run under qemu's user-mode emulator for that
# processor, with musl's loader from the musl package of the architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${UPLINKD_PROCESSOR})

set(UPLINKD_MUSL_SPECS /usr/lib/${UPLINKD_MUSL_TRIPLET}/musl-gcc.specs)
set(CMAKE_C_COMPILER ${UPLINKD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UPLINKD_TRIPLET}-g++)
# The compile flags reach the link line too: the specs are given once.
set(CMAKE_C_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")

set(CMAKE_FIND_ROOT_PATH /usr/lib/${UPLINKD_MUSL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${UPLINKD_PROCESSOR})

# The compiler checks build a library, not a program: g++ would link a
# program with the glibc-built libstdc++.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
