// PublicResponseMessage as the client receives it (see TavFuzzPublicMessage.hh).
#include "TavFuzzPublicMessage.hh"
#include "TavPiKelvoPublicResponseMessage.hh"

using Tav::Pi::Kelvo::PublicResponseMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // serverKey must carry the name-and-key object, while ack stands alone with only its type
    // member.
    TavFuzz::FuzzPublicMessage<PublicResponseMessage>(
        data, size, PublicResponseMessage::e_responseServerPublicKey, "serverKey", true,
        PublicResponseMessage::e_responseAck, "ack", false);
    return 0;
}
