// A program built outside the tree against an installed dorvik: it links the
// message library, libTavAuth.so.1 and libTav the way dorvikc does and uses
// each of them once. libTavAuth binds the host's Tav::IO encodings and
// Tav::SysLogger::Log when it is loaded, so merely starting shows that the
// executable exports them; the datagram round trip then runs the library.
#include <sys/socket.h>

#include <iostream>
#include <string>

#include <json/json.h>

#include "TavIpv4Address.hh"
#include "TavIpv4Prefix.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavSocket.hh"
#include "TavSymCryptoMessage.hh"

static int Fail(const std::string& what)
{
    std::cerr << "outside: " << what << "\n";
    return 1;
}

int main()
{
    // libTav
    if (!Tav::Ipv4Prefix("224.0.0.0/4").Contains(Tav::Ipv4Address(std::string("224.0.0.42"))) ||
        Tav::Ipv4Prefix("224.0.0.0/4").Contains(Tav::Ipv4Address(std::string("240.0.0.1")))) {
        return Fail("Ipv4Prefix gave a wrong answer");
    }

    // dorvikcomm
    Tav::Pi::Kelvo::RequestMessage request(Tav::Pi::Kelvo::RequestMessage::e_requestStatus, "");
    const std::string text = Json::FastWriter().write(request.Json());
    if (text != "{\"type\":\"status\"}\n") {
        return Fail("status request is " + text);
    }

    // libTavAuth: one sealed datagram to ourselves on 127.0.0.1.
    const Tav::Ipv4Address loopback(std::string("127.0.0.1"));
    Tav::Socket rx;
    Tav::Socket tx;
    uint16_t port = 0;
    Tav::Ipv4Address bound;
    if (!rx.Open(AF_INET, SOCK_DGRAM, 0) || !tx.Open(AF_INET, SOCK_DGRAM, 0) ||
        !rx.Bind(loopback, 0) || !rx.Getsockname(bound, port)) {
        return Fail("no UDP sockets on 127.0.0.1");
    }
    const std::string key = Tav::Auth::NewGroupKey();
    if (Tav::Auth::SymCrypto::Message(key, text).SendTo(tx, 0, loopback, port) <= 0) {
        return Fail("cannot send a sealed datagram");
    }
    Tav::Auth::SymCrypto::Message received(key, "");
    Tav::Ipv4Address sender;
    uint16_t senderPort = 0;
    if (received.RecvFrom(rx, 0, sender, senderPort) <= 0 || received.Value() != text) {
        return Fail("the sealed datagram did not come back whole");
    }

    std::cout << "outside: libTav, dorvikcomm and libTavAuth work\n";
    return 0;
}
