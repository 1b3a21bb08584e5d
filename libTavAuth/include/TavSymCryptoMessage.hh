// Tav::Auth::SymCrypto::Message: one encrypted, authenticated message.
//
// The key's first byte gives its type: 0x01 (65 bytes) is a connection
// secret from PeerAuthenticator, used with the stream forms (descriptor,
// iostream; identical bytes); 0x02 (33 bytes) is a group key from
// NewGroupKey(), used with the datagram forms. Any other key gives -1.
// Frames carry a sequence number: stream frames must arrive in order on a
// connection, datagrams must carry a sequence above the last one accepted
// under the same group key. Sizes are checked before any allocation.
//
// Not thread-safe per object.
#ifndef TAV_SYMCRYPTO_MESSAGE_HH
#define TAV_SYMCRYPTO_MESSAGE_HH

#include <cstdint>
#include <string>

#include "TavAuthExport.hh"
#include "TavIpv4Address.hh"
#include "TavReadable.hh"
#include "TavSocket.hh"
#include "TavWritable.hh"

namespace Tav {
namespace Auth {

// A fresh 33-byte group key (0x02 and 32 random bytes) for datagrams.
TAVAUTH_API std::string NewGroupKey();
// Drops the sequence counters of a connection secret; call when the
// connection ends so a long-running process does not grow.
TAVAUTH_API void ForgetSession(const std::string& secret);

namespace SymCrypto {

class TAVAUTH_API Message : public Tav::Readable, public Tav::Writable
{
public:
    // secret: the key (see above); value: the plain text (empty to read).
    Message(const std::string& secret, const std::string& value);
    ~Message() override;

    // Reads one frame. Descriptor: the frame length on success, 0 on a
    // clean end of file, -1 on any error (Value() is then empty).
    std::istream& Read(std::istream& is) override;
    ssize_t Read(int fd) override;
    size_t Read(FILE* f) override;
    // Writes one frame under a fresh IV. Descriptor: StreamedLength() on
    // success, -1 otherwise.
    std::ostream& Write(std::ostream& os) const override;
    ssize_t Write(int fd) const override;
    size_t Write(FILE* f) const override;
    // 52 + the plain text's length.
    uint32_t StreamedLength() const override;

    // One datagram carrying one frame under a group key; at least 1 is
    // success.
    ssize_t RecvFrom(Tav::Socket& socket, int flags, Tav::Ipv4Address& sender,
                     uint16_t& port);
    ssize_t SendTo(Tav::Socket& socket, int flags, const Tav::Ipv4Address& to,
                   uint16_t port) const;

    std::string Value() const;
    void Value(const std::string& value);

private:
    std::string _secret;
    mutable uint8_t _iv[16];
    std::string _msg;
};

}  // namespace SymCrypto
}  // namespace Auth
}  // namespace Tav

#endif
