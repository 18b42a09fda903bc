# The project's default flags (-Os, the lean link options, the hardening)
# stand before the builder's, in CMAKE_<LANG>_FLAGS and
# CMAKE_EXE_LINKER_FLAGS: of two options of one kind the toolchain takes the
# last, so the builder's wins in any spelling. Where that order does not
# settle it (EXCEPTION), a compile probe with the builder's flags decides.
# Sets UPLINKD_HARDENED, UPLINKD_PIE (-pie, or -no-pie for code that is not
# PIE) and UPLINKD_CONFIGS (the configurations built).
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
# flags for all stand before the builder's. Not the sanitizer and fuzzing
# builds: checked functions hide the calls that AddressSanitizer intercepts.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(UPLINKD_HARDENED OFF)
if(UPLINKD_HARDENING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ
    AND NOT build_type STREQUAL "DEBUG")
  set(UPLINKD_HARDENED ON)
endif()

# The probes compile only (the musl toolchains cannot link g++'s programs);
# a flag that draws a warning is not taken.
set(saved_required_flags "${CMAKE_REQUIRED_FLAGS}")
set(saved_target_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}")
set(CMAKE_REQUIRED_FLAGS -Werror)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
foreach(lang C CXX)
  set(defaults "")
  # EXCEPTION: per-configuration flags follow CFLAGS, and CMake's -O3 there
  # would beat the builder's -O: while the cache holds it, -Os stands before
  # the builder's flags instead (multi-configuration: in Release's flags).
  string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" cmake_default)
  if("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default AND UPLINKD_MULTI_CONFIG)
    set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
  elseif("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default)
    set(CMAKE_${lang}_FLAGS_RELEASE "-DNDEBUG")
    if(build_type STREQUAL "RELEASE")
      set(defaults "-Os")
    endif()
  endif()
  # Control-flow protection as the compiler takes it; PIE code, never -fPIC.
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
# Unused sections dropped, only the libraries used recorded. Spaced -z: gcc
# moves those ahead of all -Wl, options, so -Wl,-z,now would beat -z lazy.
set(link_defaults "-Wl,--as-needed -Wl,--gc-sections")
if(UPLINKD_HARDENED)
  set(link_defaults "-z relro -z now -z noexecstack ${UPLINKD_PIE} ${link_defaults}")
elseif(UPLINKD_PIE STREQUAL "-no-pie")
  set(link_defaults "-no-pie ${link_defaults}")
endif()
string(STRIP "${link_defaults} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

# EXCEPTION: _FORTIFY_SOURCE at another level than the builder's (or the
# compiler's) is a redefinition, an error under -Werror: added where a
# compile with it is clean and optimised (glibc warns without). Multiple
# configurations: in each one's flags, where a -U_FORTIFY_SOURCE goes too.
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
