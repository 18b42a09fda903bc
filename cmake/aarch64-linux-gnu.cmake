# Cross build for 64-bit ARM routers: Linux, glibc (Debian's
# aarch64-linux-gnu toolchain). Programs of the build run under qemu's
# user-mode emulator, so the tests run here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Pages of 4 KiB, as the kernels of aarch64 routers use (OpenWrt's among
# them). The linker's default alignment of 64 KiB serves kernels with 64 KiB
# pages, which routers do not run, and pads the stripped client to 67,936
# bytes against 18,784. Such a kernel refuses this client.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
