// The key-exchange messages as they arrive: the fuzzer's bytes are the
// payload of one UDP datagram sent over 127.0.0.1 to a socket from which
// the message class receives with RecvFrom, then judges with IsValid.
// Shared by the request and the response targets, which differ only in the
// class, its kinds and their "type" texts.
//
// Besides crashes, leaks and undefined behaviour, each target checks:
// - RecvFrom loses no datagram that JsonCpp parses, and reports the sender;
// - IsValid(kind) agrees with the documents of the two kinds, restated here
//   on their own, and IsValid() is their disjunction;
// - a valid message sent with SendTo and received again is the same (as
//   JSON text), and still valid.
#ifndef TAV_FUZZ_PUBLIC_MESSAGE_HH
#define TAV_FUZZ_PUBLIC_MESSAGE_HH

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <json/json.h>

#include "TavFuzzSupport.hh"

namespace TavFuzz {

inline const Json::Value* Member(const Json::Value& v, const char* key)
{
    return v.isObject() ? v.find(key, key + std::strlen(key)) : nullptr;
}

// The documents: "type" exactly typeText; with a key object ("name" and
// "key", both strings, nothing else) when withKey; no other member.
inline bool IsDocument(const Json::Value& v, const char* typeText, bool withKey)
{
    const Json::Value* type = Member(v, "type");
    if (type == nullptr || !type->isString() || type->asString() != typeText)
        return false;
    if (!withKey)
        return v.size() == 1;
    const Json::Value* key = Member(v, "key");
    if (v.size() != 2 || key == nullptr || !key->isObject() || key->size() != 2)
        return false;
    const Json::Value* name = Member(*key, "name");
    const Json::Value* text = Member(*key, "key");
    return name != nullptr && name->isString() && text != nullptr && text->isString();
}

inline bool JsonCppParses(const std::string& text)
{
    try {
        Json::Value v;
        Json::Reader reader;
        return reader.parse(text, v, true);
    } catch (const std::exception&) {
        return false;
    }
}

// Message: the class; kind1/kind2 its two kinds with their documents.
template <typename Message, typename Kind>
void FuzzPublicMessage(const uint8_t* data, size_t size, Kind kind1, const char* type1, bool key1,
                       Kind kind2, const char* type2, bool key2)
{
    // The largest UDP payload over IPv4.
    if (size > 65507)
        return;
    static struct sockaddr_in to;
    static struct sockaddr_in from;
    static const int receiver = LoopbackUdpSocket(to);
    static const int sender = LoopbackUdpSocket(from);

    if (sendto(sender, data, size, 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) !=
        static_cast<ssize_t>(size))
        Die("sendto 127.0.0.1");
    Json::Value old;
    old["stale"] = true;
    Message message;
    // A message that held members before, as a reused object would.
    message = Message(kind1, old);
    struct sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    socklen_t peerLen = sizeof(peer);
    bool received = message.RecvFrom(receiver, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool parses = size > 0 && JsonCppParses(text);
    if (received != parses)
        Die("RecvFrom and the JSON parse disagree");
    if (peerLen != sizeof(peer) || peer.sin_port != from.sin_port ||
        peer.sin_addr.s_addr != from.sin_addr.s_addr)
        Die("RecvFrom did not report the sender");
    if (!received)
        return;

    const Json::Value& v = message.Json();
    const bool valid1 = message.IsValid(kind1);
    const bool valid2 = message.IsValid(kind2);
    if (valid1 != IsDocument(v, type1, key1) || valid2 != IsDocument(v, type2, key2))
        Die("IsValid(kind) disagrees with the documents");
    if (message.IsValid() != (valid1 || valid2) || message.IsValid(static_cast<Kind>(0)) ||
        message.IsValid(static_cast<Kind>(3)))
        Die("IsValid() is not the disjunction of the two kinds");
    if (!valid1 && !valid2)
        return;

    Message again;
    peerLen = sizeof(peer);
    if (!message.SendTo(sender, reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) ||
        !again.RecvFrom(receiver, reinterpret_cast<struct sockaddr*>(&peer), &peerLen))
        Die("a valid message does not travel");
    // Json::FastWriter writes text that is not UTF-8 as U+FFFD, so compare
    // the written forms, not the values.
    Json::FastWriter json;
    if (json.write(again.Json()) != json.write(v) || !again.IsValid())
        Die("a valid message changed on the way");
}

}  // namespace TavFuzz

#endif
