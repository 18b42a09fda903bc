# Cross build for big-endian MIPS routers (o32): Linux, glibc (Debian's
# mips-linux-gnu toolchain).
set(UPLINKD_TRIPLET mips-linux-gnu)
set(UPLINKD_PROCESSOR mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# Pages of 4 KiB, as the kernels of MIPS routers use (OpenWrt's among them).
# With full RELRO the linker pads the read-write segment to its maximum page
# size, 64 KiB by default on MIPS, which would make the stripped client four
# times its size. A kernel with larger pages refuses this client.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
