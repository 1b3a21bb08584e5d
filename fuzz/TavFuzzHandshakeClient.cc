// PeerAuthenticator::Authenticate against a daemon whose M2 or M4 is made
// from the fuzzer's bytes (see TavFuzzHandshake.hh).
#include "TavFuzzHandshake.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TavFuzz::FuzzHandshake(TavFuzz::Victim::Client, data, size);
    return 0;
}
