# The project's default flags: -Os for release builds, the lean link options
# and the hardening. They stand before the builder's (CFLAGS, CXXFLAGS and
# LDFLAGS, in CMAKE_<LANG>_FLAGS and CMAKE_EXE_LINKER_FLAGS): of two options
# of one kind, on or off, the toolchain takes the last, so the builder's
# wins in whatever spelling it gives it. Where that order does not settle
# it, marked EXCEPTION, a compile probe with the builder's flags decides.
# Included by the top CMakeLists.txt before its targets. It sets
# UPLINKD_HARDENED (whether the project hardens the build), UPLINKD_PIE
# (-pie, or -no-pie where the code is not PIE) and UPLINKD_CONFIGS (the
# build type, or a multi-configuration generator's configurations).
include(CheckCompilerFlag)
include(CheckSourceCompiles)
option(UPLINKD_HARDENING "Harden release-type builds (all but Debug): stack protector, \
_FORTIFY_SOURCE with glibc, stack clash and control-flow protection, full RELRO, \
non-executable stack, PIE" ON)

get_property(UPLINKD_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(UPLINKD_CONFIGS "${CMAKE_BUILD_TYPE}")
if(UPLINKD_MULTI_CONFIG)
  set(UPLINKD_CONFIGS ${CMAKE_CONFIGURATION_TYPES})
endif()
# A multi-configuration generator hardens every configuration alike: only
# flags for all of them stand before the builder's. The sanitizer and
# fuzzing builds are not hardened: _FORTIFY_SOURCE's checked functions hide
# the calls that AddressSanitizer intercepts.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(UPLINKD_HARDENED OFF)
if(UPLINKD_HARDENING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ
    AND NOT build_type STREQUAL "DEBUG")
  set(UPLINKD_HARDENED ON)
endif()

# The probes compile only (the musl toolchains could not link g++'s
# programs), and a flag that draws a warning is not taken.
set(saved_required_flags "${CMAKE_REQUIRED_FLAGS}")
set(saved_target_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}")
set(CMAKE_REQUIRED_FLAGS -Werror)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
foreach(lang C CXX)
  set(defaults "")
  # EXCEPTION: per-configuration flags follow the builder's CFLAGS, and
  # CMake's -O3 there would beat the builder's -O: while the cache holds
  # it, -Os stands before the builder's flags instead (in a
  # multi-configuration generator's Release flags, after them).
  string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" cmake_default)
  if("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default AND UPLINKD_MULTI_CONFIG)
    set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
  elseif("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default)
    set(CMAKE_${lang}_FLAGS_RELEASE "-DNDEBUG")
    if(build_type STREQUAL "RELEASE")
      set(defaults "-Os")
    endif()
  endif()
  # Control-flow protection: x86-64's or aarch64's, as the compiler takes.
  # The code is PIE, never -fPIC, where the compiler's default is not PIE.
  if(UPLINKD_HARDENED)
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
        -mbranch-protection=standard)
      string(MAKE_C_IDENTIFIER "UPLINKD_${lang}_TAKES${flag}" takes)
      check_compiler_flag(${lang} ${flag} ${takes})
      if(${takes})
        string(APPEND defaults " ${flag}")
      endif()
    endforeach()
    string(APPEND defaults " -fPIE")
  endif()
  string(STRIP "${defaults} ${CMAKE_${lang}_FLAGS}" CMAKE_${lang}_FLAGS)
endforeach()

# EXCEPTION: code that the builder makes position dependent (-fno-PIE)
# links into no PIE, the compiler's default or the project's: -no-pie then,
# unless the builder's own -pie follows.
set(UPLINKD_PIE -pie)
check_source_compiles(CXX "#ifndef __PIE__\n#error\n#endif\nint main() { return 0; }"
  UPLINKD_CXX_CODE_IS_PIE)
if(NOT UPLINKD_CXX_CODE_IS_PIE)
  set(UPLINKD_PIE -no-pie)
endif()
# Unused sections dropped, and only the libraries used recorded. The -z
# options are spaced: gcc puts those ahead of every -Wl, and -Xlinker
# option, and -Wl,-z,now would beat a builder's -z lazy.
set(link_defaults "-Wl,--as-needed -Wl,--gc-sections")
if(UPLINKD_HARDENED)
  set(link_defaults "-z relro -z now -z noexecstack ${UPLINKD_PIE} ${link_defaults}")
elseif(UPLINKD_PIE STREQUAL "-no-pie")
  set(link_defaults "-no-pie ${link_defaults}")
endif()
string(STRIP "${link_defaults} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

# EXCEPTION: _FORTIFY_SOURCE at another level than the builder's (or the
# compiler's own) is a redefinition, an error under -Werror: it is added
# where a compile with it and the configuration's flags is clean and
# optimised (glibc warns without the optimiser; it alone fortifies). A
# multi-configuration generator puts it in each such configuration's flags,
# after the builder's: a builder's -U_FORTIFY_SOURCE belongs there too.
if(UPLINKD_HARDENED AND UPLINKD_GLIBC)
  set(CMAKE_REQUIRED_FLAGS "-Werror -D_FORTIFY_SOURCE=2")
  foreach(config IN LISTS UPLINKD_CONFIGS)
    string(TOUPPER "${config}" key)
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
    foreach(lang C CXX)
      check_source_compiles(${lang} "#ifndef __OPTIMIZE__\n#error\n#endif\nint main(void) { return 0; }"
        UPLINKD_${lang}_${key}_FORTIFIES)
      if(UPLINKD_${lang}_${key}_FORTIFIES AND UPLINKD_MULTI_CONFIG)
        string(PREPEND CMAKE_${lang}_FLAGS_${key} "-D_FORTIFY_SOURCE=2 ")
      elseif(UPLINKD_${lang}_${key}_FORTIFIES)
        string(PREPEND CMAKE_${lang}_FLAGS "-D_FORTIFY_SOURCE=2 ")
      endif()
    endforeach()
  endforeach()
  unset(CMAKE_TRY_COMPILE_CONFIGURATION)
endif()
set(CMAKE_REQUIRED_FLAGS "${saved_required_flags}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE "${saved_target_type}")
