# Shared by the toolchain files of Debian's cross compilers: each sets
# UPLINKD_TRIPLET (the compilers' prefix and sysroot under /usr) and
# UPLINKD_PROCESSOR, then includes this. Programs of the build run under
# qemu's user-mode emulator for that processor, so the tests run here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${UPLINKD_PROCESSOR})

set(CMAKE_C_COMPILER ${UPLINKD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${UPLINKD_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${UPLINKD_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross C library first: where the target's own libc6 is installed too
# (multiarch, as a cross package build needs), the host's loader cache would
# give its libc to the cross loader, a different build that crashes it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${UPLINKD_PROCESSOR} -L /usr/${UPLINKD_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${UPLINKD_TRIPLET}/lib)
