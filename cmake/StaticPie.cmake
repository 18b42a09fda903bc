# How the static client (UPLINKD_STATIC, musl) links as a static PIE, where
# the C library has a start file for one (rcrt1.o). Debian's musl-gcc specs
# always start programs with Scrt1.o, which leaves the relocation to a
# dynamic loader, and name musl's loader: -static-pie alone gives a dynamic
# program. A specs file of the build's own then starts static PIEs with
# rcrt1.o, from beside the Scrt1.o that the driver uses. Included by
# cmake/Hardening.cmake when a static client is to be a PIE. It sets:
#   UPLINKD_STATIC_PIE_OPTIONS  the link options of a static PIE that
#                               starts, or "" when none does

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

set(UPLINKD_STATIC_PIE_OPTIONS "")
uplinkd_try_static_pie(works -static-pie)
if(works)
  set(UPLINKD_STATIC_PIE_OPTIONS -static-pie)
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
    uplinkd_try_static_pie(works ${options})
    if(works)
      set(UPLINKD_STATIC_PIE_OPTIONS ${options})
    endif()
  endif()
endif()
