# Cross build for little-endian MIPS (o32) with musl instead of glibc:
# Debian's mipsel-linux-gnu compilers with musl-dev:mipsel's specs file;
# musl's loader is /lib/ld-musl-mipsel.so.1, from musl:mipsel.
set(UPLINKD_MUSL_TRIPLET mipsel-linux-musl)
set(UPLINKD_TRIPLET mipsel-linux-gnu)
set(UPLINKD_PROCESSOR mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)

# Pages of 4 KiB, as in the glibc toolchain files for MIPS.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
