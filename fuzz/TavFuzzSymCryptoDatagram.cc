// SymCrypto::Message datagrams as the watcher receives them: the fuzzer's
// bytes are one UDP datagram sent over 127.0.0.1 to a Tav::Socket, read with
// RecvFrom under one group key. The seeds are sound datagrams under that
// key, so mutations reach the tag and sequence checks.
//
// Besides crashes, leaks and undefined behaviour, the target checks that an
// accepted datagram is exactly 52 bytes longer than its text, that the
// sender is reported, that a failed read leaves no text, and that the same
// datagram sent again is refused as a replay.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"
#include "TavIpv4Address.hh"
#include "TavSocket.hh"

using Tav::Auth::SymCrypto::Message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65507)
        return 0;
    static const std::string key = TavFuzz::FixedGroupKey();
    static struct sockaddr_in to;
    static struct sockaddr_in from;
    static Tav::Socket receiver;
    static const bool attached = receiver.Attach(TavFuzz::LoopbackUdpSocket(to));
    static const int sender = TavFuzz::LoopbackUdpSocket(from);

    if (!attached)
        TavFuzz::Die("socket");
    // Every input starts with a fresh replay window for the key.
    Tav::Auth::ForgetSession(key);
    for (int round = 0; round < 2; ++round) {
        if (sendto(sender, data, size, 0, reinterpret_cast<const struct sockaddr*>(&to),
                   sizeof(to)) != static_cast<ssize_t>(size))
            TavFuzz::Die("sendto 127.0.0.1");
        Message msg(key, "");
        Tav::Ipv4Address address;
        uint16_t port = 0;
        ssize_t n = msg.RecvFrom(receiver, 0, address, port);
        if (n < 0) {
            if (!msg.Value().empty())
                TavFuzz::Die("a refused datagram left a text");
            break;
        }
        if (round == 1)
            TavFuzz::Die("a datagram was accepted twice");
        if (static_cast<size_t>(n) != size || size != 52 + msg.Value().size())
            TavFuzz::Die("accepted datagram is not 52 + text long");
        if (address.Raw() != from.sin_addr.s_addr || port != ntohs(from.sin_port))
            TavFuzz::Die("RecvFrom did not report the sender");
    }
    Tav::Auth::ForgetSession(key);
    return 0;
}
