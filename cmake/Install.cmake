# Installed: the program with its man page and completion (component
# runtime), and the modules that the daemon's build links (component
# development): their libraries and headers, a CMake package (uplinkd::utils,
# uplinkd::ctrl) and a pkg-config file. Included by the top CMakeLists.txt,
# which defines the targets and UPLINKD_MODULES, UPLINKD_STAND_IN_HEADERS and
# UPLINKD_PC_PLATFORM.
install(TARGETS uplinkd_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES man/uplinkd_cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES completion/uplinkd_cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
install(TARGETS ${UPLINKD_MODULES} EXPORT uplinkdTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES apps/uplinkd/utils.h apps/uplinkd/ctrl.h ${UPLINKD_STAND_IN_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uplinkd COMPONENT development)
install(EXPORT uplinkdTargets NAMESPACE uplinkd::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/uplinkd COMPONENT development)
install(FILES cmake/uplinkdConfig.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/uplinkd COMPONENT development)
# The .pc file finds the prefix from where it lies, so that an install moved
# to a staging directory (--prefix, DESTDIR) still points at itself.
string(REGEX REPLACE "[^/]+" ".." UPLINKD_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(cmake/uplinkd.pc.in ${PROJECT_BINARY_DIR}/uplinkd.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/uplinkd.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
