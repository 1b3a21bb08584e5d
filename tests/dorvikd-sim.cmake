# End-to-end tests of dorvikd-sim: one program made of the library classes,
# each test run in a fixture of its own.
if(NOT TARGET dorvikd-sim)
  return()
endif()

add_executable(DorvikdSimE2ETest ${CMAKE_CURRENT_LIST_DIR}/e2e/DorvikdSimE2ETest.cc)
target_link_libraries(DorvikdSimE2ETest PRIVATE dorvikcomm PkgConfig::CRYPTOPP
                      GTest::gtest GTest::gtest_main Threads::Threads)
tav_link_auth(DorvikdSimE2ETest)
set_target_properties(DorvikdSimE2ETest PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(DorvikdSimE2ETest dorvikd-sim)
if(TARGET tavauth)
  add_dependencies(DorvikdSimE2ETest tavauth)
endif()

# dorvik_sim_e2e(TEST [FIXTURE OPTIONS...]): one test of the program, run
# under the fixture with those options.
function(dorvik_sim_e2e name)
  add_test(NAME e2e.DorvikdSim.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/fixture/with-dorvikd ${ARGN}
            -- $<TARGET_FILE:DorvikdSimE2ETest> --gtest_filter=DorvikdSim.${name})
  set_tests_properties(e2e.DorvikdSim.${name} PROPERTIES
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "DORVIK_BUILD_DIR=${CMAKE_BINARY_DIR}"
    LABELS e2e)
endfunction()

dorvik_sim_e2e(AnswersStatusConfigurationAndMulticastKey --client)
dorvik_sim_e2e(ActivationMovesTheDoorAndAnswersItsStatus --client)
dorvik_sim_e2e(RefusesAnUnauthorizedClient --client)
dorvik_sim_e2e(SilentClientsDoNotStallOthers --client)
dorvik_sim_e2e(ConnectionsOverTheLimitAreClosed --client
               --sim-arg --connections-per-minute --sim-arg 2)
dorvik_sim_e2e(InvalidRequestsGetNoAnswer --client)
dorvik_sim_e2e(KeyExchangeGivesTheServerKeyAndTakesClientKeys)
dorvik_sim_e2e(BadDatagramsGetNoAnswer)
dorvik_sim_e2e(PairingAuthorizesAddedKeysAtOnce --pairing)
dorvik_sim_e2e(AnnouncementsDecryptUnderTheGroupKey --client --sim-arg --interval --sim-arg 0.5)
dorvik_sim_e2e(SigtermFinishesTheConnectionAndLeavesStateWhole --no-daemon)
