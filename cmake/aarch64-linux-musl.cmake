# Cross build for 64-bit ARM with musl instead of glibc: Debian's
# aarch64-linux-gnu compilers with musl-dev:arm64's specs file; musl's
# loader is /lib/ld-musl-aarch64.so.1, from musl:arm64.
set(UPLINKD_MUSL_TRIPLET aarch64-linux-musl)
set(UPLINKD_TRIPLET aarch64-linux-gnu)
set(UPLINKD_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)

# Pages of 4 KiB, as in the glibc toolchain file for this processor.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
