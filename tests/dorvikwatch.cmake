# End-to-end tests of dorvikwatch: one program, each test run in a fixture of
# its own (a fresh daemon, so no announcement sequence carries over).
# dorvikwatch-sender is defined later, in bench/, whenever TavAuth is.
if(NOT TARGET dorvikwatch OR NOT TARGET TavAuth OR NOT TARGET dorvikd-sim)
  return()
endif()

add_executable(DorvikwatchE2ETest ${CMAKE_CURRENT_LIST_DIR}/e2e/dorvikwatchE2ETest.cc)
target_link_libraries(DorvikwatchE2ETest PRIVATE dorvikcomm PkgConfig::CRYPTOPP
                      GTest::gtest GTest::gtest_main Threads::Threads)
tav_link_auth(DorvikwatchE2ETest)
set_target_properties(DorvikwatchE2ETest PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(DorvikwatchE2ETest dorvikwatch dorvikwatch-sender dorvikd-sim)
if(TARGET tavauth)
  add_dependencies(DorvikwatchE2ETest tavauth)
endif()

# dorvikwatch_e2e(TEST [FIXTURE OPTIONS...])
function(dorvikwatch_e2e name)
  add_test(NAME e2e.Dorvikwatch.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/fixture/with-dorvikd ${ARGN}
            -- $<TARGET_FILE:DorvikwatchE2ETest> --gtest_filter=Dorvikwatch.${name})
  set_tests_properties(e2e.Dorvikwatch.${name} PROPERTIES
    TIMEOUT 180
    SKIP_RETURN_CODE 77
    ENVIRONMENT "DORVIK_BUILD_DIR=${CMAKE_BINARY_DIR}"
    LABELS e2e)
endfunction()

# A quiet simulator (one announcement at start, then one an hour) where the
# tests send their own announcements.
set(quiet --sim-arg --interval --sim-arg 3600)
dorvikwatch_e2e(PrintsAnnouncementsStyledAndPromptlyThroughAPipe --client ${quiet})
dorvikwatch_e2e(PrintsTheDaemonsAnnouncements --client --sim-arg --interval --sim-arg 0.5)
dorvikwatch_e2e(NoHostPrintsUsageAndHintsWithoutNetworkActivity --no-daemon)
dorvikwatch_e2e(PortWithoutDigitsEndsBeforeAnyNetworkActivity --no-daemon)
dorvikwatch_e2e(HostOptionBeatsTheEnvironmentAndEmptyFallsBack --client ${quiet})
dorvikwatch_e2e(PortBeyond65535Wraps --client ${quiet})
dorvikwatch_e2e(AcceptsGroupsInsideTheMulticastBlock --client ${quiet})
dorvikwatch_e2e(RefusesOtherGroupsAfterKeyRetrieval --client ${quiet})
dorvikwatch_e2e(DaemonThatRefusesTheClientGivesNoKey ${quiet})
dorvikwatch_e2e(ResponsesWithoutAUsableKeyGiveNoKey --client ${quiet})
dorvikwatch_e2e(SkipsWhatItCannotOpenAndGoesOn --client ${quiet})
dorvikwatch_e2e(BindFailureIsReported --client ${quiet})
dorvikwatch_e2e(JoinFailureIsReported --client ${quiet})
