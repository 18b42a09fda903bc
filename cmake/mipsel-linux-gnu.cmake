# Cross build for little-endian MIPS routers (o32): Linux, glibc (Debian's
# mipsel-linux-gnu toolchain).
set(UPLINKD_TRIPLET mipsel-linux-gnu)
set(UPLINKD_PROCESSOR mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
