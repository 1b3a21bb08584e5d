# tav_add_gtest(NAME SOURCES... [LIBS libs...])
# One GoogleTest executable, registered with CTest test by test.
function(tav_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TAV_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAV_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# tav_link_auth(TARGET)
# Links a program or test with libTavAuth and exports to it, from the executable,
# the encodings and the logging entry point that the library resolves at load time.
function(tav_link_auth target)
  target_link_libraries(${target} PRIVATE TavAuth Tav)
endfunction()
