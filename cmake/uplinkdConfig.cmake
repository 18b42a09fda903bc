# The modules that uplinkd and its client share: uplinkd::utils and
# uplinkd::ctrl, each with its include directory and its link to the
# platform runtime library.
include("${CMAKE_CURRENT_LIST_DIR}/uplinkdTargets.cmake")

# Written in C++ but built without exceptions or RTTI, the modules call the
# C library alone: a C program links them with the C compiler, and needs no
# C++ toolchain to do so.
foreach(target uplinkd::utils uplinkd::ctrl uplinkd::platform)
  if(TARGET ${target})
    get_property(configs TARGET ${target} PROPERTY IMPORTED_CONFIGURATIONS)
    foreach(config ${configs})
      set_property(TARGET ${target} PROPERTY IMPORTED_LINK_INTERFACE_LANGUAGES_${config} C)
    endforeach()
  endif()
endforeach()
