# x86-64 with musl instead of glibc (Debian's musl-tools): gcc and g++ with
# musl's specs file, which gives them musl's headers, start files and C
# library. Debian has no C++ library for musl and nothing that ships needs
# one; the build links its programs with the C driver. It runs natively.
set(UPLINKD_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The compile flags reach the link line too: the specs are given once.
set(CMAKE_C_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${UPLINKD_MUSL_SPECS}")

# The compiler checks build a library, not a program: g++ would link a
# program with the glibc-built libstdc++.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
