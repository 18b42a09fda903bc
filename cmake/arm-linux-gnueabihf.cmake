# Cross build for the router: 32-bit ARM Linux, glibc, hard float (Debian's
# arm-linux-gnueabihf toolchain).
set(UPLINKD_TRIPLET arm-linux-gnueabihf)
set(UPLINKD_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
