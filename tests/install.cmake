# Installation: cmake --install into a temporary prefix, outside programs built
# against it with find_package(libTav) and with pkg-config; the Debian packages;
# the demo. All need the whole tree built first (ctest after cmake --build).
set(TAV_INSTALL_TEST_ENV
  "TAV_LIBDIR=${CMAKE_INSTALL_LIBDIR}"
  "TAV_GENERATOR=${CMAKE_GENERATOR}"
  "TAV_CXX=${CMAKE_CXX_COMPILER}")
if(TAV_SANITIZE)
  # The installed archives hold instrumented code: outside programs link the runtime.
  list(APPEND TAV_INSTALL_TEST_ENV "TAV_CXX_FLAGS=-fsanitize=address,undefined")
endif()

add_test(NAME install.PrefixServesFindPackageAndPkgConfig
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check-install ${CMAKE_BINARY_DIR})
set_tests_properties(install.PrefixServesFindPackageAndPkgConfig PROPERTIES
  ENVIRONMENT "${TAV_INSTALL_TEST_ENV}"
  TIMEOUT 300
  LABELS install)

add_test(NAME install.DebianPackagesHoldEverything
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check-deb ${CMAKE_BINARY_DIR})
set_tests_properties(install.DebianPackagesHoldEverything PROPERTIES
  ENVIRONMENT "${TAV_INSTALL_TEST_ENV}"
  TIMEOUT 300
  LABELS install)

# The demo, on the programs of this build (no packages, no build of its own):
# every step of it must do what it should. It runs in its own namespaces.
add_test(NAME demo.RunsToItsEnd COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo --build-dir ${CMAKE_BINARY_DIR})
set_tests_properties(demo.RunsToItsEnd PROPERTIES
  ENVIRONMENT "TAV_SKIP_DEPS=1;TAV_DEMO_NO_BUILD=1"
  TIMEOUT 120
  SKIP_RETURN_CODE 77
  LABELS "demo;e2e")
