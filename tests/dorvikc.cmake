# End-to-end tests of dorvikc: one script, tests/e2e/dorvikc.sh, each case run
# in a fixture of its own (fresh daemon, fresh temporary home).
if(NOT TARGET dorvikc OR NOT TARGET dorvikd-sim)
  return()
endif()

# dorvikc_e2e(CASE [FIXTURE OPTIONS...])
function(dorvikc_e2e name)
  add_test(NAME e2e.dorvikc.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/fixture/with-dorvikd ${ARGN}
            -- ${CMAKE_CURRENT_LIST_DIR}/e2e/dorvikc.sh ${name})
  set_tests_properties(e2e.dorvikc.${name} PROPERTIES
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "DORVIK_BUILD_DIR=${CMAKE_BINARY_DIR}"
    LABELS e2e)
endfunction()

dorvikc_e2e(StatusAndConfigPrintCompactJson --client)
dorvikc_e2e(PortTextIsReadLikeStrtoul --client)
dorvikc_e2e(GetkeyThenTrustLetsStatusWork)
dorvikc_e2e(AddkeyNeedsExactlyOneKey --no-daemon)
dorvikc_e2e(AddkeyWithPairingAuthorizesAtOnce --pairing)
dorvikc_e2e(AddkeyWithoutPairingWaitsForApproval)
dorvikc_e2e(ClosedPort --no-daemon)
dorvikc_e2e(SilentUdpPort --no-daemon)
dorvikc_e2e(AnswerOfTheWrongKind --no-daemon)
dorvikc_e2e(AnswerFromAnotherAddress --no-daemon)
dorvikc_e2e(UnknownHost --no-daemon)
dorvikc_e2e(UsagePaths --no-daemon)

add_test(NAME dorvikc.RevisionTags
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/e2e/dorvikc-tags.sh $<TARGET_FILE:dorvikc>)
