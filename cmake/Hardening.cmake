# The project's default flags: -Os for release builds, the lean link
# options, and the hardening of every configuration but a single
# configuration's Debug. They stand before the builder's flags (CFLAGS,
# CXXFLAGS and LDFLAGS, in CMAKE_<LANG>_FLAGS and CMAKE_EXE_LINKER_FLAGS):
# where two options of one kind meet, on or off, the toolchain takes the
# last one, so the builder's wins in whatever spelling it gives it, and
# nothing here reads the builder's flags. The exceptions, where that order
# does not settle it, are marked EXCEPTION. Included by the top
# CMakeLists.txt after its options and before its targets. It sets:
#   UPLINKD_HARDENED  whether the project hardens the build
#   UPLINKD_PIE       -pie, or -no-pie where the code is not PIE
#   UPLINKD_CONFIGS   the build type, or the multi-configuration
#                     generator's configurations
include(CheckCompilerFlag)
include(CheckSourceCompiles)

option(UPLINKD_HARDENING "Harden release-type builds (all but Debug): stack protector, \
_FORTIFY_SOURCE with glibc, stack clash and control-flow protection, full RELRO, \
non-executable stack, PIE" ON)

get_property(UPLINKD_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(UPLINKD_MULTI_CONFIG)
  set(UPLINKD_CONFIGS ${CMAKE_CONFIGURATION_TYPES})
else()
  set(UPLINKD_CONFIGS "${CMAKE_BUILD_TYPE}")
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)

# A multi-configuration generator hardens every configuration alike: flags
# for all of them are the only ones that stand before the builder's.
# (The sanitizer and fuzzing builds leave it out: _FORTIFY_SOURCE's checked
# functions hide the calls that AddressSanitizer intercepts.)
set(UPLINKD_HARDENED OFF)
if(UPLINKD_HARDENING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ
    AND NOT build_type STREQUAL "DEBUG")
  set(UPLINKD_HARDENED ON)
endif()

# The probes compile only: a flag that draws a warning is not taken (-Werror
# builds would fail), and the musl toolchains could not link g++'s programs.
set(saved_required_flags "${CMAKE_REQUIRED_FLAGS}")
set(saved_target_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}")
set(CMAKE_REQUIRED_FLAGS -Werror)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Unused sections dropped, and only the libraries used recorded.
set(link_defaults "-Wl,--as-needed -Wl,--gc-sections")
foreach(lang C CXX)
  set(defaults "")
  # EXCEPTION: per-configuration flags follow the builder's CFLAGS, and
  # CMake's default -O3 there would beat the builder's -O. While the cache
  # holds it, -Os stands before the builder's flags instead. A
  # multi-configuration generator's Release keeps it in its own flags.
  string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" cmake_default)
  if("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default)
    if(UPLINKD_MULTI_CONFIG)
      set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
    else()
      set(CMAKE_${lang}_FLAGS_RELEASE "-DNDEBUG")
      if(build_type STREQUAL "RELEASE")
        set(defaults "-Os")
      endif()
    endif()
  endif()
  if(UPLINKD_HARDENED)
    # Control-flow protection: x86-64's and aarch64's; each compiler takes
    # its own processor's alone.
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
        -mbranch-protection=standard)
      string(MAKE_C_IDENTIFIER "UPLINKD_${lang}_TAKES${flag}" takes)
      check_compiler_flag(${lang} ${flag} ${takes})
      if(${takes})
        string(APPEND defaults " ${flag}")
      endif()
    endforeach()
    # Where the compiler does not make position-independent code by
    # default, everything is compiled as PIE, never -fPIC.
    string(APPEND defaults " -fPIE")
  endif()
  string(STRIP "${defaults} ${CMAKE_${lang}_FLAGS}" CMAKE_${lang}_FLAGS)
endforeach()

# EXCEPTION: code that the builder's flags (-fno-PIE) make position
# dependent cannot link into a PIE, the compiler's default or the project's:
# such programs link -no-pie, unless the builder's own -pie follows.
set(UPLINKD_PIE -pie)
check_source_compiles(CXX "#ifndef __PIE__\n#error\n#endif\nint main() { return 0; }"
  UPLINKD_CXX_CODE_IS_PIE)
if(NOT UPLINKD_CXX_CODE_IS_PIE)
  set(UPLINKD_PIE -no-pie)
endif()
if(UPLINKD_HARDENED)
  # Spaced: gcc puts a spaced -z KEYWORD ahead of every -Wl, and -Xlinker
  # option, so that -Wl,-z,now would beat a builder's -z lazy.
  string(PREPEND link_defaults "-z relro -z now -z noexecstack ${UPLINKD_PIE} ")
elseif(UPLINKD_PIE STREQUAL "-no-pie")
  string(PREPEND link_defaults "-no-pie ")
endif()
string(STRIP "${link_defaults} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

# EXCEPTION: _FORTIFY_SOURCE at another level than the builder's (or the
# compiler's own) is a redefinition, an error under -Werror: it is added
# where a compile with it and the configuration's flags is clean. glibc
# alone fortifies, and only optimised code (it warns without). A
# multi-configuration generator adds it to each optimised configuration's
# flags, after the builder's: there, a builder's -U_FORTIFY_SOURCE belongs
# in those flags too.
if(UPLINKD_HARDENED AND UPLINKD_GLIBC)
  set(CMAKE_REQUIRED_FLAGS "-Werror -D_FORTIFY_SOURCE=2")
  foreach(config IN LISTS UPLINKD_CONFIGS)
    string(TOUPPER "${config}" key)
    set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
    foreach(lang C CXX)
      check_source_compiles(${lang} "#ifndef __OPTIMIZE__\n#error\n#endif\nint main(void) { return 0; }"
        UPLINKD_${lang}_${key}_FORTIFIES)
      if(NOT UPLINKD_${lang}_${key}_FORTIFIES)
      elseif(UPLINKD_MULTI_CONFIG)
        string(PREPEND CMAKE_${lang}_FLAGS_${key} "-D_FORTIFY_SOURCE=2 ")
      else()
        string(PREPEND CMAKE_${lang}_FLAGS "-D_FORTIFY_SOURCE=2 ")
      endif()
    endforeach()
  endforeach()
  unset(CMAKE_TRY_COMPILE_CONFIGURATION)
endif()
set(CMAKE_REQUIRED_FLAGS "${saved_required_flags}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE "${saved_target_type}")
