# Installed: the program with its man page and completion (component
# runtime), and the modules that the daemon's build links (component
# development): their libraries and headers, a CMake package (uplinkd::utils,
# uplinkd::ctrl) and a pkg-config file. Included by the top CMakeLists.txt,
# which defines the targets and UPLINKD_MODULES, UPLINKD_STAND_IN,
# UPLINKD_STAND_IN_HEADERS and UPLINKD_PC_PLATFORM (which this file replaces
# for the device's library).
install(TARGETS uplinkd_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES man/uplinkd_cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES completion/uplinkd_cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
# The device's platform library is linked by the file given in the build,
# but installed files name it as the consumer's staging tree has it: the
# build machine's path means nothing there. lib<name>.so or lib<name>.a is
# -l<name>, found in the package's own lib directory or the sysroot's; any
# other file name is taken as it is (-l:<file>).
if(NOT UPLINKD_STAND_IN)
  get_filename_component(platform_file "${UPLINKD_PLATFORM_LIBRARY}" NAME)
  if(platform_file MATCHES "^lib(.+)\\.(so|a)$")
    set(platform_item "${CMAKE_MATCH_1}")
    set(UPLINKD_PC_PLATFORM "-l${CMAKE_MATCH_1}")
  else()
    set(platform_item "-l:${platform_file}")
    set(UPLINKD_PC_PLATFORM "-l:${platform_file}")
  endif()
  get_target_property(links uplinkd_utils INTERFACE_LINK_LIBRARIES)
  set(exported_links "")
  foreach(link IN LISTS links)
    if(link STREQUAL UPLINKD_PLATFORM_LIBRARY)
      set(link "$<BUILD_INTERFACE:${link}>" "$<INSTALL_INTERFACE:${platform_item}>")
    endif()
    list(APPEND exported_links ${link})
  endforeach()
  set_property(TARGET uplinkd_utils PROPERTY INTERFACE_LINK_LIBRARIES "${exported_links}")
  set_property(TARGET uplinkd_utils APPEND PROPERTY INTERFACE_LINK_DIRECTORIES
    "$<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>")
endif()

install(TARGETS ${UPLINKD_MODULES} EXPORT uplinkdTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES apps/uplinkd/utils.h apps/uplinkd/ctrl.h ${UPLINKD_STAND_IN_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uplinkd COMPONENT development)
install(EXPORT uplinkdTargets NAMESPACE uplinkd::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/uplinkd COMPONENT development)
# find_package(uplinkd X.Y) accepts this package when its major version is X
# and it is not older than X.Y: the modules' calls keep their meaning within
# a major version.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/uplinkdConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/uplinkdConfig.cmake ${PROJECT_BINARY_DIR}/uplinkdConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/uplinkd COMPONENT development)
# The .pc file names the install prefix as an absolute path, the one in
# effect when it is installed (cmake --install --prefix included), with the
# folders below it, so that pkg-config recognises the system's own and
# leaves them out. A staged tree is read through the consumer's
# PKG_CONFIG_SYSROOT_DIR, or OpenWrt's --define-variable=prefix=...
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(UPLINKD_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(UPLINKD_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(UPLINKD_PC_PREFIX "@CMAKE_INSTALL_PREFIX@") # filled in at install time
# It is written straight to where it is installed, never into the build
# tree: installs into other prefixes at the same time, from one build, would
# swap their .pc files or fail.
configure_file(cmake/uplinkd.pc.in ${PROJECT_BINARY_DIR}/uplinkd.pc.install @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "set(pc \"\$ENV{DESTDIR}${pc_dir}/uplinkd.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${PROJECT_BINARY_DIR}/uplinkd.pc.install\" \"\${pc}\" @ONLY NO_SOURCE_PERMISSIONS)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")" COMPONENT development)
