# Installation and Debian packaging, included last by the top-level CMakeLists.txt
# so that every target it installs is already defined.
#
# Two install components, one Debian package each:
#   Runtime      (package dorvik)     the programs, libTavAuth.so.1, the manual pages;
#   Development  (package dorvik-dev) headers, static libraries, the libTavAuth.so link,
#                the host object and export list a program loading libTavAuth links
#                with, the CMake package libTav and the pkg-config files.
# `cmake --install` without a component installs both.
include(CMakePackageConfigHelpers)

set(TAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/libTav)
set(TAV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# What an outside program needs to load libTavAuth the way ours do (tav_link_auth).
set(TAV_INSTALL_HOSTDIR ${CMAKE_INSTALL_LIBDIR}/libTav)

# --- Programs -------------------------------------------------------------------------
# The run path $ORIGIN/../<libdir> (CMAKE_INSTALL_RPATH) finds libTavAuth.so.1 from bin/
# and sbin/ alike, wherever the prefix is.
foreach(program dorvikc dorvikwatch tavauth)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  else()
    message(WARNING "TavInstall: no target ${program}; it is not installed")
  endif()
endforeach()
# The simulated daemon is an administrator's program, like the real one.
if(TARGET dorvikd-sim)
  install(TARGETS dorvikd-sim RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/dorvikcomm/apps/dorvikd-sim/dorvikd-sim.example.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT Runtime)
else()
  message(WARNING "TavInstall: no target dorvikd-sim; it is not installed")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/man/dorvikc.1 ${PROJECT_SOURCE_DIR}/man/dorvikwatch.1
              ${PROJECT_SOURCE_DIR}/man/tavauth.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/man/dorvikd-sim.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT Runtime)

# --- Libraries ------------------------------------------------------------------------
install(TARGETS Tav TavAuth dorvikcomm EXPORT libTavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/libTav/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libTav COMPONENT Development
        FILES_MATCHING PATTERN "*.hh")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/libTavAuth/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libTavAuth COMPONENT Development
        FILES_MATCHING PATTERN "*.hh")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dorvikcomm/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dorvikcomm COMPONENT Development
        FILES_MATCHING PATTERN "*.hh")

# libTavAuth resolves the Tav::IO encodings, Tav::SysLogger::Log and two typeinfo
# objects from the program that loads it. The host object makes the program take them
# out of libTav.a, the dynamic list exports them; both go to outside programs through
# the CMake package (libTav::TavAuth) and libTavAuth.pc.
install(FILES $<TARGET_OBJECTS:TavAuthHost> RENAME TavAuthHost.o
        DESTINATION ${TAV_INSTALL_HOSTDIR} COMPONENT Development)
install(FILES ${TAV_AUTH_EXPORTS_LIST} RENAME TavAuthExports.list
        DESTINATION ${TAV_INSTALL_HOSTDIR} COMPONENT Development)

# --- CMake package: find_package(libTav) ----------------------------------------------
install(EXPORT libTavTargets NAMESPACE libTav:: FILE libTavTargets.cmake
        DESTINATION ${TAV_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/libTavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/libTavConfig.cmake
  INSTALL_DESTINATION ${TAV_INSTALL_CMAKEDIR}
  PATH_VARS TAV_INSTALL_HOSTDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/libTavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/libTavConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/libTavConfigVersion.cmake
        DESTINATION ${TAV_INSTALL_CMAKEDIR} COMPONENT Development)

# --- pkg-config -----------------------------------------------------------------------
# The files find the prefix from their own place (${pcfiledir}), so a tree installed
# with --prefix or DESTDIR anywhere works as it stands.
file(RELATIVE_PATH TAV_PC_PREFIX_FROM_PCFILEDIR
     /prefix/${TAV_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" TAV_PC_PREFIX_FROM_PCFILEDIR "${TAV_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc libTav libTavAuth dorvikcomm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
          DESTINATION ${TAV_INSTALL_PKGCONFIGDIR} COMPONENT Development)
endforeach()

# --- Debian packages: cpack -G DEB ----------------------------------------------------
set(CPACK_PACKAGE_NAME dorvik)
set(CPACK_PACKAGE_VENDOR "dorvik")
set(CPACK_PACKAGE_CONTACT "dorvik maintainers <dorvik@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# The package holds what it runs with, not the build's debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dorvik)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
# First line: the synopsis; the rest: the long description.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"client side of a networked garage-door controller
dorvikc asks the door-control daemon dorvikd for the door status and its
configuration, and exchanges public keys with it; dorvikwatch prints the
door-status announcements the daemon multicasts; tavauth makes keys and
pins daemon keys. Includes the authentication library libTavAuth.so.1 and
dorvikd-sim, a daemon with virtual doors for tests and demonstrations.")
# Dependencies of the programs and the library from dpkg-shlibdeps (dpkg-dev); the
# package's own libTavAuth.so.1 is found through the staging tree.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME dorvik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of the dorvik garage-door client libraries
Headers and static archives of the foundation library libTav and the message
library dorvikcomm, headers and link of libTavAuth, the CMake package
(find_package(libTav)) and the pkg-config files libTav, libTavAuth and
dorvikcomm.")
# The headers include <zlib.h>, <bzlib.h> and <json/json.h>; the CMake package finds
# JsonCpp through pkg-config. dorvik (= version) comes from the component dependency.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libjsoncpp-dev, zlib1g-dev, libbz2-dev, pkg-config")

include(CPack)
cpack_add_component(Runtime DISPLAY_NAME "Programs and libTavAuth.so.1" REQUIRED)
cpack_add_component(Development DISPLAY_NAME "Headers, static libraries, CMake and pkg-config files"
                    DEPENDS Runtime)
