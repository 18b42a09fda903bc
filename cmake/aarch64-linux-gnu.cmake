# Cross build for 64-bit ARM routers: Linux, glibc (Debian's
# aarch64-linux-gnu toolchain).
set(UPLINKD_TRIPLET aarch64-linux-gnu)
set(UPLINKD_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# Pages of 4 KiB, as the kernels of aarch64 routers use (OpenWrt's among
# them). The linker's default alignment of 64 KiB serves kernels with 64 KiB
# pages, which routers do not run, and pads the stripped client to several
# times its size. Such a kernel refuses this client.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
