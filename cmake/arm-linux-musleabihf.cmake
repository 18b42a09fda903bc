# Cross build for the router's 32-bit ARM with musl instead of glibc:
# Debian's arm-linux-gnueabihf compilers with musl-dev:armhf's specs file;
# musl's loader is /lib/ld-musl-armhf.so.1, from musl:armhf.
set(UPLINKD_MUSL_TRIPLET arm-linux-musleabihf)
set(UPLINKD_TRIPLET arm-linux-gnueabihf)
set(UPLINKD_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
