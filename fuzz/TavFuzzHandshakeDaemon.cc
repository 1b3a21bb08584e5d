// PeerAuthenticator::Accept against a client whose M1 or M3 is made from the
// fuzzer's bytes (see TavFuzzHandshake.hh).
#include "TavFuzzHandshake.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TavFuzz::FuzzHandshake(TavFuzz::Victim::Daemon, data, size);
    return 0;
}
