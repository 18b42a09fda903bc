# Cross build for big-endian MIPS routers (o32): Linux, glibc (Debian's
# mips-linux-gnu toolchain).
set(UPLINKD_TRIPLET mips-linux-gnu)
set(UPLINKD_PROCESSOR mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
