# tav_add_gtest(NAME SOURCES... [LIBS libs...])
# One GoogleTest executable, registered with CTest test by test.
function(tav_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TAV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tav_link_auth(TARGET)
# Links a program or test with libTavAuth and exports to it, from the executable,
# the encodings and the logging entry point that the library resolves at load time.
# The order is the caller's objects (and dorvikcomm, added before this call), then
# libTavAuth.so.1, then libTav.a. The host object TavAuthHost asks for the eighteen
# Tav::IO functions and Tav::SysLogger::Log, so libTav.a gives up their members
# whatever the program uses itself, and it defines the typeinfo of Tav::Readable and
# Tav::Writable in the executable; the dynamic list exports exactly those symbols.
set(TAV_AUTH_EXPORTS_LIST ${CMAKE_CURRENT_LIST_DIR}/TavAuthExports.list)
function(tav_link_auth target)
  target_link_libraries(${target} PRIVATE TavAuthHost TavAuth Tav)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${TAV_AUTH_EXPORTS_LIST}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TAV_AUTH_EXPORTS_LIST})
endfunction()
