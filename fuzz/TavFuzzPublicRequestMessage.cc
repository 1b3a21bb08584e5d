// PublicRequestMessage as the daemon receives it (see TavFuzzPublicMessage.hh).
#include "TavFuzzPublicMessage.hh"
#include "TavPiKelvoPublicRequestMessage.hh"

using Tav::Pi::Kelvo::PublicRequestMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kind 1 is getServerKey, which stands alone with only its type; kind 2 is addClientKey, which
    // must carry the name-and-key object.
    TavFuzz::FuzzPublicMessage<PublicRequestMessage>(
        data, size, PublicRequestMessage::e_requestGetServerPublicKey, "getServerKey", false,
        PublicRequestMessage::e_requestAddClientPublicKey, "addClientKey", true);
    return 0;
}
