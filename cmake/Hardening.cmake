# The hardening of the programs (UPLINKD_HARDENING), in every configuration
# but Debug, where the builder's flags leave it to the project: whatever
# CFLAGS, CXXFLAGS, LDFLAGS or CMAKE_<LANG>_FLAGS[_<CONFIG>] say about a kind
# of option (turned on or off) is left as the builder gave it; the project
# adds only the kinds they leave out, and only what the toolchain takes,
# checked by compiling and linking rather than by target name. Each
# configuration of a multi-configuration generator gets its own, through
# generator expressions. Included by the top CMakeLists.txt after
# cmake/BuilderFlags.cmake and before its targets. For each configuration,
# by its name in capitals (K, NOCONFIG for a build without type), it sets
# what is in effect for the client, for the tests (cmake/Tests.cmake) to
# turn into what its ELF must show:
#   UPLINKD_K_STACK_PROTECTOR, UPLINKD_K_CF_X86, UPLINKD_K_CF_AARCH64
#                          the compiler option of that kind, or ""
#   UPLINKD_K_RELRO, UPLINKD_K_BINDNOW, UPLINKD_K_NOEXECSTACK, UPLINKD_K_PIE
#                          the linker option (-zrelro, -pie, -no-pie...)
#   UPLINKD_K_FORTIFIED    whether a compile of C++ with the client's flags
#                          calls glibc's checked functions
#   UPLINKD_K_STATIC_PIE   whether the static client is a static PIE
# and, for the static client, UPLINKD_STATIC_COMPILE_OPTIONS and
# UPLINKD_STATIC_LINK_OPTIONS.
include(CheckCompilerFlag)
include(CheckLinkerFlag)
include(CheckSourceCompiles)

option(UPLINKD_HARDENING "Harden release-type builds (all but Debug): stack protector, \
_FORTIFY_SOURCE with glibc, stack clash and control-flow protection, full RELRO, \
non-executable stack, PIE" ON)

# A flag that only draws a warning is not taken: -Werror builds would fail.
set(uplinkd_required_flags "${CMAKE_REQUIRED_FLAGS}")
set(CMAKE_REQUIRED_FLAGS -Werror)

# VALUE in the configuration being decided alone (config, set by the loop
# below), for a multi-configuration generator.
function(uplinkd_in_config out value)
  if(UPLINKD_MULTI_CONFIG)
    set(value "$<$<CONFIG:${config}>:${value}>")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# For programs only (the static client links its own way: UPLINKD_STATIC_LINK).
set(uplinkd_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
set(uplinkd_dynamic_program
  "$<AND:${uplinkd_program},$<NOT:$<BOOL:$<TARGET_PROPERTY:UPLINKD_STATIC_LINK>>>>")

# A compiler option of the kind REGEX matches, for each language the builder
# says nothing of that kind in and whose compiler takes FLAG. OUT is the
# option in effect for C++, the language of what ships.
function(uplinkd_harden_compile out flag regex)
  foreach(lang C CXX)
    uplinkd_builder_option(effective ${lang} "${regex}")
    if(NOT effective AND harden)
      string(MAKE_C_IDENTIFIER "UPLINKD_${lang}_TAKES${flag}" takes)
      check_compiler_flag(${lang} "${flag}" ${takes})
      if(${takes})
        uplinkd_in_config(option "$<$<COMPILE_LANGUAGE:${lang}>:${flag}>")
        add_compile_options("${option}")
        set(effective "${flag}")
      endif()
    endif()
  endforeach()
  set(${out} "${effective}" PARENT_SCOPE)
endfunction()

# The same for a linker option, given as the compiler driver takes it, for
# the programs. Its check links a C program, which every C library here
# can: the musl toolchain files have their checks only compile (g++ would
# link glibc's libstdc++), and a linker check would then pass without
# linking.
function(uplinkd_harden_link out flag regex)
  uplinkd_builder_option(effective LINK "${regex}")
  if(NOT effective AND harden)
    string(MAKE_C_IDENTIFIER "UPLINKD_LINKER_TAKES${flag}" takes)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
    check_linker_flag(C "${flag}" ${takes})
    if(${takes})
      uplinkd_in_config(option "$<${uplinkd_program}:${flag}>")
      add_link_options("${option}")
      uplinkd_options(effective "${flag}")
    endif()
  endif()
  set(${out} "${effective}" PARENT_SCOPE)
endfunction()

# Whether C++ compiled with the flags of the configuration and EXTRA calls
# glibc's checked functions: _FORTIFY_SOURCE from level 2 on checks the
# printf family whatever it prints into, where the compiler and the C
# library make it so (clang's C++ with glibc 2.36 does not).
function(uplinkd_fortified out config extra)
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/uplinkd-fortify)
  file(WRITE ${dir}/fortify.cpp "#include <stdio.h>\n"
    "int uplinkd_fortified(int n, const char *s) { return printf(\"%d %s\", n, s); }\n")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_TRY_COMPILE_CONFIGURATION "${config}")
  try_compile(compiled ${dir}/build ${dir}/fortify.cpp COMPILE_DEFINITIONS ${extra}
    COPY_FILE ${dir}/libfortify.a OUTPUT_VARIABLE output)
  set(${out} OFF PARENT_SCOPE)
  if(compiled)
    execute_process(COMMAND ${CMAKE_NM} ${dir}/libfortify.a OUTPUT_VARIABLE symbols
      RESULT_VARIABLE status)
    if(status EQUAL 0 AND symbols MATCHES " U __[a-z0-9_]+_chk\n")
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(static_pie_wanted OFF)
set(uplinkd_try_compile_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}")
foreach(config IN LISTS UPLINKD_CONFIGS)
  string(TOUPPER "${config}" uplinkd_config)
  set(key "${uplinkd_config}")
  if(key STREQUAL "")
    set(key NOCONFIG)
  endif()
  # The sanitizer and fuzzing builds leave it out: _FORTIFY_SOURCE's checked
  # functions hide the calls that AddressSanitizer intercepts, and their
  # runtimes bring their own checks.
  set(harden OFF)
  if(UPLINKD_HARDENING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ
      AND NOT uplinkd_config STREQUAL "DEBUG")
    set(harden ON)
  endif()

  uplinkd_harden_compile(UPLINKD_${key}_STACK_PROTECTOR -fstack-protector-strong
    "^-f(no-)?stack-protector")
  uplinkd_harden_compile(stack_clash -fstack-clash-protection "^-f(no-)?stack-clash-protection$")
  # Control-flow protection: x86-64's and aarch64's. Debian's start files
  # carry no such note, so the linked program shows none; the client's
  # objects do.
  uplinkd_harden_compile(UPLINKD_${key}_CF_X86 -fcf-protection "^-fcf-protection")
  uplinkd_harden_compile(UPLINKD_${key}_CF_AARCH64 -mbranch-protection=standard
    "^-mbranch-protection=")
  uplinkd_harden_link(UPLINKD_${key}_RELRO -Wl,-z,relro "^-z(no)?relro$")
  uplinkd_harden_link(UPLINKD_${key}_BINDNOW -Wl,-z,now "^-z(now|lazy)$")
  uplinkd_harden_link(UPLINKD_${key}_NOEXECSTACK -Wl,-z,noexecstack "^-z(no)?execstack$")

  # _FORTIFY_SOURCE: where the C library fortifies (glibc; Debian's musl
  # does not), in optimised builds (glibc's checks need the optimiser, and
  # warn without it), and unless the builder or the compiler itself defines
  # it already (a second definition is a redefinition).
  set(fortify_define "")
  if(UPLINKD_GLIBC)
    foreach(lang C CXX)
      uplinkd_builder_option(given ${lang} "^-[DU]_FORTIFY_SOURCE(=.*)?$")
      uplinkd_builder_option(optimisation ${lang} "^-O")
      if(NOT given AND harden AND optimisation AND NOT optimisation STREQUAL "-O0")
        set(CMAKE_REQUIRED_FLAGS "-Werror -O2")
        check_source_compiles(${lang} "#ifdef _FORTIFY_SOURCE\n#error\n#endif\nint main(void) { return 0; }"
          UPLINKD_${lang}_FORTIFY_UNDEFINED)
        set(CMAKE_REQUIRED_FLAGS -Werror)
        if(UPLINKD_${lang}_FORTIFY_UNDEFINED)
          uplinkd_in_config(option "$<$<COMPILE_LANGUAGE:${lang}>:-D_FORTIFY_SOURCE=2>")
          add_compile_options("${option}")
          if(lang STREQUAL "CXX")
            set(fortify_define -D_FORTIFY_SOURCE=2)
          endif()
        endif()
      endif()
    endforeach()
  endif()
  # What the toolchain delivers, whatever the flags promise.
  set(UPLINKD_${key}_FORTIFIED OFF)
  if(UPLINKD_GLIBC)
    uplinkd_fortified(UPLINKD_${key}_FORTIFIED "${config}" "${fortify_define}")
  endif()

  # PIE for the programs, where the linker takes -pie and the builder has
  # not turned it off; their static libraries are compiled position
  # independent too where the compiler does not do so by default (Debian's
  # does), as PIE (-fPIE) and never -fPIC. A builder's -fno-PIE without its
  # -no-pie links plain programs: the compiler's default would link its
  # code into a PIE, which fails.
  uplinkd_builder_option(pie LINK "^-(no-|static-)?pie$")
  uplinkd_builder_option(pie_code CXX "^-f(no-)?(pic|PIC|pie|PIE)$")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  if(NOT pie AND pie_code MATCHES "^-fno-")
    check_linker_flag(C -no-pie UPLINKD_LINKER_TAKES_NO_PIE)
    if(UPLINKD_LINKER_TAKES_NO_PIE)
      uplinkd_in_config(option "$<${uplinkd_program}:-no-pie>")
      add_link_options("${option}")
      set(pie -no-pie)
    endif()
  elseif(NOT pie AND harden)
    check_linker_flag(C -pie UPLINKD_LINKER_TAKES_PIE)
    if(UPLINKD_LINKER_TAKES_PIE)
      # The toolchain file's kind of check: with musl, compiled only (g++
      # would link glibc's libstdc++).
      set(CMAKE_TRY_COMPILE_TARGET_TYPE "${uplinkd_try_compile_type}")
      check_source_compiles(CXX "#ifndef __PIE__\n#error\n#endif\nint main() { return 0; }"
        UPLINKD_CXX_PIE_BY_DEFAULT)
      if(UPLINKD_CXX_PIE_BY_DEFAULT)
        uplinkd_in_config(option "$<${uplinkd_program}:-fPIE>")
      else()
        uplinkd_in_config(option "$<$<OR:${uplinkd_program},$<STREQUAL:$<TARGET_PROPERTY:TYPE>,\
STATIC_LIBRARY>>:-fPIE>")
      endif()
      add_compile_options("${option}")
      uplinkd_in_config(option "$<${uplinkd_dynamic_program}:-pie>")
      add_link_options("${option}")
      set(pie -pie)
    endif()
  endif()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE "${uplinkd_try_compile_type}")
  set(UPLINKD_${key}_PIE "${pie}")
  if(pie MATCHES "^-(static-)?pie$")
    set(static_pie_wanted ON)
  endif()

  if(harden)
    message(STATUS "uplinkd: ${config} hardened: stack protector ${UPLINKD_${key}_STACK_PROTECTOR}, "
      "stack clash ${stack_clash}, control flow ${UPLINKD_${key}_CF_X86}"
      "${UPLINKD_${key}_CF_AARCH64}, ${UPLINKD_${key}_RELRO} ${UPLINKD_${key}_BINDNOW} "
      "${UPLINKD_${key}_NOEXECSTACK} ${pie}, checked functions ${UPLINKD_${key}_FORTIFIED}")
  endif()
endforeach()
string(TOUPPER "${CMAKE_BUILD_TYPE}" uplinkd_config)

# The static client (musl): a static PIE in the configurations whose
# programs are PIEs, where the C library allows it (cmake/StaticPie.cmake);
# else a plain static program.
set(UPLINKD_STATIC_LINK_OPTIONS "")
set(UPLINKD_STATIC_COMPILE_OPTIONS "")
if(UPLINKD_STATIC)
  set(UPLINKD_STATIC_PIE_OPTIONS "")
  if(static_pie_wanted)
    include(${CMAKE_CURRENT_LIST_DIR}/StaticPie.cmake)
  endif()
  foreach(config IN LISTS UPLINKD_CONFIGS)
    string(TOUPPER "${config}" key)
    if(key STREQUAL "")
      set(key NOCONFIG)
    endif()
    set(options -static)
    set(UPLINKD_${key}_STATIC_PIE OFF)
    if(UPLINKD_${key}_PIE MATCHES "^-(static-)?pie$" AND UPLINKD_STATIC_PIE_OPTIONS)
      set(options ${UPLINKD_STATIC_PIE_OPTIONS})
      set(UPLINKD_${key}_STATIC_PIE ON)
      uplinkd_in_config(option -fPIE)
      list(APPEND UPLINKD_STATIC_COMPILE_OPTIONS "${option}")
    endif()
    foreach(option IN LISTS options)
      uplinkd_in_config(option "${option}")
      list(APPEND UPLINKD_STATIC_LINK_OPTIONS "${option}")
    endforeach()
  endforeach()
endif()
set(CMAKE_REQUIRED_FLAGS "${uplinkd_required_flags}")
