# The builder's flags first, then the project's: the release optimisation
# default and the hardening of the programs. Whatever CFLAGS, CXXFLAGS,
# LDFLAGS or CMAKE_<LANG>_FLAGS[_<CONFIG>] say about a kind of option (turned
# on or off) is left as the builder gave it; the project adds only the kinds
# they leave out, and only what the toolchain takes, checked by compiling
# and linking rather than by target name. Included by the top CMakeLists.txt
# after its options and before its targets. It sets:
#   UPLINKD_STATIC_LINK_OPTIONS  how the static client links (-static, or a
#                                static PIE where the C library allows it)
#   UPLINKD_STATIC_PIE           whether that is a static PIE
#   UPLINKD_HARDENING_PROMISES   what the shipped client's ELF must show,
#                                for scripts/check_hardening.sh
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(UPLINKD_HARDENING "Harden release-type builds (all but Debug): stack protector, \
_FORTIFY_SOURCE with glibc, stack clash and control-flow protection, full RELRO, \
non-executable stack, PIE" ON)

string(TOUPPER "${CMAKE_BUILD_TYPE}" uplinkd_config)

# A flag string as the options it gives the compiler and the linker, in
# order: -Wl,a,b and -Xlinker a give a and b; "-D X" gives -DX; "-z x" and
# "-Wl,-z,x" give -zx; --pie and --no-pie give -pie and -no-pie.
function(uplinkd_options out flags)
  separate_arguments(words UNIX_COMMAND "${flags}")
  set(options "")
  set(pending "")
  foreach(word IN LISTS words)
    if(pending STREQUAL "-Xlinker")
      set(parts "${word}")
      set(pending "")
    elseif(pending)
      list(APPEND options "${pending}${word}")
      set(pending "")
      continue()
    elseif(word MATCHES "^-Wl,(.*)")
      string(REPLACE "," ";" parts "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^(-D|-U|-z|-Xlinker)$")
      set(pending "${word}")
      continue()
    else()
      set(parts "${word}")
    endif()
    foreach(part IN LISTS parts)
      if(pending)
        list(APPEND options "${pending}${part}")
        set(pending "")
      elseif(part STREQUAL "-z")
        set(pending "-z")
      elseif(part MATCHES "^--(no-)?pie$")
        list(APPEND options "-${CMAKE_MATCH_1}pie")
      else()
        list(APPEND options "${part}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# The builder's last option of a kind (REGEX matches every option of the
# kind), or "". WHERE is C or CXX for that compiler's flags, or LINK for the
# linker's flags and the C flags, which reach the link line too.
function(uplinkd_builder_option out where regex)
  if(where STREQUAL "LINK")
    set(flags "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${uplinkd_config}} ${CMAKE_EXE_LINKER_FLAGS}
      ${CMAKE_EXE_LINKER_FLAGS_${uplinkd_config}}")
  else()
    set(flags "${CMAKE_${where}_FLAGS} ${CMAKE_${where}_FLAGS_${uplinkd_config}}")
  endif()
  uplinkd_options(options "${flags}")
  set(last "")
  foreach(option IN LISTS options)
    if(option MATCHES "${regex}")
      set(last "${option}")
    endif()
  endforeach()
  set(${out} "${last}" PARENT_SCOPE)
endfunction()

# The project's -Os default for release builds, where the builder gave
# none: the cache still holds CMake's own default for
# CMAKE_<LANG>_FLAGS_RELEASE unless the builder set it. The replacement is a
# plain variable, for this tree alone (a project that adds this tree keeps
# its own flags). An -O option already in CMAKE_<LANG>_FLAGS (from CFLAGS,
# CXXFLAGS) is the builder's choice of optimisation: -DNDEBUG alone then.
foreach(lang C CXX)
  string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" cmake_default)
  if("$CACHE{CMAKE_${lang}_FLAGS_RELEASE}" STREQUAL cmake_default)
    uplinkd_options(options "${CMAKE_${lang}_FLAGS}")
    if(options MATCHES "(^|;)-O")
      set(CMAKE_${lang}_FLAGS_RELEASE "-DNDEBUG")
    else()
      set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
    endif()
  endif()
endforeach()

# Hardening. The sanitizer and fuzzing builds leave it out: _FORTIFY_SOURCE's
# checked functions hide the calls that AddressSanitizer intercepts, and
# their runtimes bring their own checks.
set(UPLINKD_HARDEN OFF)
if(UPLINKD_HARDENING AND NOT UPLINKD_SANITIZE AND NOT UPLINKD_FUZZ
    AND NOT uplinkd_config STREQUAL "DEBUG")
  set(UPLINKD_HARDEN ON)
endif()
# A flag that only draws a warning is not taken: -Werror builds would fail.
set(uplinkd_required_flags "${CMAKE_REQUIRED_FLAGS}")
set(CMAKE_REQUIRED_FLAGS -Werror)
set(uplinkd_added "")

# A compiler option of the kind REGEX matches, for each language the builder
# says nothing of that kind in and whose compiler takes FLAG. OUT is the
# option in effect for C++, the language of what ships.
function(uplinkd_harden_compile out flag regex)
  foreach(lang C CXX)
    uplinkd_builder_option(effective ${lang} "${regex}")
    if(NOT effective AND UPLINKD_HARDEN)
      string(MAKE_C_IDENTIFIER "UPLINKD_${lang}_TAKES${flag}" takes)
      if(lang STREQUAL "C")
        check_c_compiler_flag("${flag}" ${takes})
      else()
        check_cxx_compiler_flag("${flag}" ${takes})
      endif()
      if(${takes})
        add_compile_options("$<$<COMPILE_LANGUAGE:${lang}>:${flag}>")
        set(effective "${flag}")
        if(lang STREQUAL "CXX")
          set(uplinkd_added "${uplinkd_added} ${flag}" PARENT_SCOPE)
        endif()
      endif()
    endif()
  endforeach()
  set(${out} "${effective}" PARENT_SCOPE)
endfunction()

# The same for a linker option, given as the compiler driver takes it. Its
# check links a C program, which every C library here can: the musl
# toolchain files have their checks only compile (g++ would link glibc's
# libstdc++), and a linker check would then pass without linking.
function(uplinkd_harden_link out flag regex)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  uplinkd_builder_option(effective LINK "${regex}")
  if(NOT effective AND UPLINKD_HARDEN)
    string(MAKE_C_IDENTIFIER "UPLINKD_LINKER_TAKES${flag}" takes)
    check_linker_flag(C "${flag}" ${takes})
    if(${takes})
      add_link_options("${flag}")
      uplinkd_options(effective "${flag}")
      set(uplinkd_added "${uplinkd_added} ${flag}" PARENT_SCOPE)
    endif()
  endif()
  set(${out} "${effective}" PARENT_SCOPE)
endfunction()

uplinkd_harden_compile(stack_protector -fstack-protector-strong "^-f(no-)?stack-protector")
uplinkd_harden_compile(stack_clash -fstack-clash-protection "^-f(no-)?stack-clash-protection$")
# Control-flow protection: x86-64's and aarch64's. Debian's start files carry
# no such note, so the linked program shows none; the client's objects do.
uplinkd_harden_compile(cf_x86 -fcf-protection "^-fcf-protection")
uplinkd_harden_compile(cf_aarch64 -mbranch-protection=standard "^-mbranch-protection=")
uplinkd_harden_link(relro -Wl,-z,relro "^-z(no)?relro$")
uplinkd_harden_link(bindnow -Wl,-z,now "^-z(now|lazy)$")
uplinkd_harden_link(noexecstack -Wl,-z,noexecstack "^-z(no)?execstack$")

# _FORTIFY_SOURCE: where the C library fortifies (glibc; Debian's musl does
# not), in optimised builds (glibc's checks need the optimiser, and warn
# without it), and unless the builder or the compiler itself defines it
# already (a second definition is a redefinition).
set(fortify "")
if(UPLINKD_GLIBC)
  foreach(lang C CXX)
    uplinkd_builder_option(given ${lang} "^-[DU]_FORTIFY_SOURCE(=.*)?$")
    uplinkd_builder_option(optimisation ${lang} "^-O")
    set(effective "")
    if(given)
      set(effective "${given}")
    elseif(UPLINKD_HARDEN AND optimisation AND NOT optimisation STREQUAL "-O0")
      set(CMAKE_REQUIRED_FLAGS "-Werror -O2")
      if(lang STREQUAL "C")
        check_c_source_compiles(
          "#ifdef _FORTIFY_SOURCE\n#error\n#endif\nint main(void) { return 0; }"
          UPLINKD_C_FORTIFY_UNDEFINED)
      else()
        check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error\n#endif\nint main() { return 0; }"
          UPLINKD_CXX_FORTIFY_UNDEFINED)
      endif()
      set(CMAKE_REQUIRED_FLAGS -Werror)
      if(UPLINKD_${lang}_FORTIFY_UNDEFINED)
        add_compile_options("$<$<COMPILE_LANGUAGE:${lang}>:-D_FORTIFY_SOURCE=2>")
        set(effective -D_FORTIFY_SOURCE=2)
        if(lang STREQUAL "CXX")
          string(APPEND uplinkd_added " -D_FORTIFY_SOURCE=2")
        endif()
      else()
        set(effective compiler) # its own, level 2 or more
      endif()
    endif()
    # Level 1 checks only the calls whose buffer sizes the compiler knows,
    # which the client may have none of; from level 2 on, the printf family
    # is checked whatever it prints into: the program then shows it.
    if((effective MATCHES "^-D_FORTIFY_SOURCE=0*([2-9]|[1-9][0-9]+)$" OR effective STREQUAL
        "compiler") AND optimisation AND NOT optimisation STREQUAL "-O0")
      set(fortify_${lang} ON)
    else()
      set(fortify_${lang} OFF)
    endif()
  endforeach()
  set(fortify ${fortify_CXX})
endif()

# PIE: CMake's own switch for every program, where the linker takes -pie and
# the builder has not turned it off.
uplinkd_builder_option(pie LINK "^-(no-|static-)?pie$")
uplinkd_builder_option(pie_code CXX "^-f(no-)?(pic|PIC|pie|PIE)$")
if(NOT pie AND NOT pie_code MATCHES "^-fno-" AND UPLINKD_HARDEN)
  set(pie_languages C)
  if(UPLINKD_GLIBC)
    list(APPEND pie_languages CXX) # the tests link with g++ (no C++ library for musl)
  endif()
  set(target_type "${CMAKE_TRY_COMPILE_TARGET_TYPE}") # linked, as above
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES ${pie_languages})
  set(CMAKE_TRY_COMPILE_TARGET_TYPE "${target_type}")
  if(CMAKE_C_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set(pie -pie)
    string(APPEND uplinkd_added " PIE")
  endif()
endif()

# The static client (musl): a static PIE where the C library has its start
# file for one (rcrt1.o), else a plain static program. Debian's musl-gcc
# specs always start programs with Scrt1.o, which leaves the relocation to
# a dynamic loader, and name musl's loader: -static-pie alone gives a
# dynamic program. A specs file of the build's own then starts static PIEs
# with rcrt1.o, from beside the Scrt1.o that the driver uses.
set(UPLINKD_STATIC_LINK_OPTIONS -static)
set(static_pie OFF)
# Whether -static-pie with these link options makes a static PIE that
# starts: ET_DYN without interpreter, and run (here, or under the emulator)
# through a pointer that only the start file's relocation makes right. A
# cross build without emulator goes by the ELF alone.
function(uplinkd_try_static_pie out)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/uplinkd-static-pie)
  file(WRITE ${dir}/main.c "static int zero(void) { return 0; }\n"
    "int (*const relocated)(void) = zero;\n"
    "int main(void) { return relocated(); }\n")
  try_compile(UPLINKD_STATIC_PIE_LINKED ${dir}/build ${dir}/main.c
    COMPILE_DEFINITIONS -fPIE LINK_OPTIONS ${ARGN}
    COPY_FILE ${dir}/main OUTPUT_VARIABLE output)
  set(${out} OFF PARENT_SCOPE)
  if(NOT UPLINKD_STATIC_PIE_LINKED)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} -hlW ${dir}/main OUTPUT_VARIABLE elf
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT elf MATCHES "Type: +DYN" OR elf MATCHES "INTERP")
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${dir}/main RESULT_VARIABLE status
      OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      return()
    endif()
  endif()
  set(${out} ON PARENT_SCOPE)
endfunction()
if(UPLINKD_STATIC AND pie MATCHES "pie$" AND NOT pie STREQUAL "-no-pie")
  uplinkd_try_static_pie(static_pie -static-pie)
  if(static_pie)
    set(UPLINKD_STATIC_LINK_OPTIONS -static-pie)
  elseif(CMAKE_C_COMPILER_ID STREQUAL "GNU")
    # The driver's start file for PIEs, from what it would run.
    separate_arguments(c_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
    execute_process(COMMAND ${CMAKE_C_COMPILER} ${c_flags} -static-pie "-###" main.o -o main
      ERROR_VARIABLE driver OUTPUT_QUIET)
    set(libc_dir "")
    if(driver MATCHES "\"?(/[^ \"]*)/Scrt1\\.o\"?")
      set(libc_dir "${CMAKE_MATCH_1}")
    endif()
    if(libc_dir AND EXISTS "${libc_dir}/rcrt1.o" AND EXISTS "${libc_dir}/crti.o")
      set(specs ${PROJECT_BINARY_DIR}/uplinkd-static-pie.specs)
      file(WRITE ${specs} "%rename startfile uplinkd_startfile\n\n*startfile:\n"
        "%{static-pie:${libc_dir}/rcrt1.o ${libc_dir}/crti.o crtbeginS.o%s;"
        ":%(uplinkd_startfile)}\n")
      # -static for ld: libc.a rather than libc.so; no loader named; and no
      # relocation of the code, which rcrt1.o would meet read-only.
      set(options -specs=${specs} -static-pie -Wl,-static -Wl,--no-dynamic-linker -Wl,-z,text)
      uplinkd_try_static_pie(static_pie ${options})
      if(static_pie)
        set(UPLINKD_STATIC_LINK_OPTIONS ${options})
      endif()
    endif()
  endif()
  if(static_pie)
    string(APPEND uplinkd_added " static-PIE")
  endif()
endif()
set(CMAKE_REQUIRED_FLAGS "${uplinkd_required_flags}")

set(UPLINKD_STATIC_PIE ${static_pie})

# What the client's ELF must show. A plain static program has no dynamic
# section for BIND_NOW to be in.
set(UPLINKD_HARDENING_PROMISES "")
if(relro STREQUAL "-zrelro")
  list(APPEND UPLINKD_HARDENING_PROMISES relro)
endif()
if(bindnow STREQUAL "-znow" AND (NOT UPLINKD_STATIC OR static_pie))
  list(APPEND UPLINKD_HARDENING_PROMISES bindnow)
endif()
if(noexecstack STREQUAL "-znoexecstack")
  list(APPEND UPLINKD_HARDENING_PROMISES noexecstack)
endif()
if(static_pie)
  list(APPEND UPLINKD_HARDENING_PROMISES static-pie)
elseif(pie MATCHES "^-(static-)?pie$" AND NOT UPLINKD_STATIC)
  list(APPEND UPLINKD_HARDENING_PROMISES pie)
endif()
if(stack_protector MATCHES "^-fstack-protector(-strong|-all)?$")
  list(APPEND UPLINKD_HARDENING_PROMISES stack-protector)
endif()
if(fortify)
  list(APPEND UPLINKD_HARDENING_PROMISES fortify)
endif()
if(cf_x86 MATCHES "^-fcf-protection(=full|=branch)?$")
  list(APPEND UPLINKD_HARDENING_PROMISES x86-ibt)
endif()
if(cf_x86 MATCHES "^-fcf-protection(=full|=return)?$")
  list(APPEND UPLINKD_HARDENING_PROMISES x86-shstk)
endif()
if(cf_aarch64 MATCHES "=(standard|.*bti)")
  list(APPEND UPLINKD_HARDENING_PROMISES aarch64-bti)
endif()
if(cf_aarch64 MATCHES "=(standard|.*pac-ret)")
  list(APPEND UPLINKD_HARDENING_PROMISES aarch64-pac)
endif()
if(UPLINKD_HARDEN)
  message(STATUS "uplinkd: hardening adds:${uplinkd_added}")
endif()
message(STATUS "uplinkd: the client's ELF must show: ${UPLINKD_HARDENING_PROMISES}")
