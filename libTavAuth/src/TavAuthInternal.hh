// Internals shared by libTavAuth's modules; not installed, not exported.
//
// - Reason: the words each log line ends with.
// - Deadline-bound descriptor I/O (poll), so that no peer holds a handshake
//   or a started frame longer than 10 seconds.
// - Checked reads of key and trust files (O_NOFOLLOW, fstat on the open
//   descriptor, owner and mode of the file and of its directories).
// - The crypto primitives as the handshake and the messages use them, all
//   from Crypto++: per-thread RNG, SHA-256, HKDF-SHA256, XChaCha20-Poly1305,
//   Ed25519 private keys.
//
// Everything here is hidden (the library is built with -fvisibility=hidden).
// Functions are reentrant; the RNG is one per thread.
#ifndef TAV_AUTH_INTERNAL_HH
#define TAV_AUTH_INTERNAL_HH

#include <cryptopp/secblock.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "TavPublicKeysFile.hh"

namespace CryptoPP {
class RandomNumberGenerator;
}

namespace Tav {
namespace Auth {
namespace Internal {

// Outcome of one operation, logged as its word.
enum class Reason {
    ok,
    timeout,
    eof,
    bad_header,
    bad_length,
    bad_point,
    decrypt_failed,
    unknown_daemon_key,
    peer_name_mismatch,
    bad_signature,
    client_not_authorized,
    rejected_by_daemon,
    key_file_perms,
    key_file_format,
    trust_file_perms,
    // Beyond the handshake words: message frames and plumbing.
    replay,          // a verified frame out of sequence
    bad_key,         // a message key of the wrong type or length
    io_error,        // a system call failed (the detail names it)
    internal_error,  // Crypto++ or the allocator threw
};
const char* ReasonWord(Reason r);

// Whole-handshake and started-frame limit.
constexpr int kDeadlineSeconds = 10;

// A point in time by which an operation must be done; unlimited until
// Start() is called.
class Deadline
{
public:
    Deadline() : _limited(false) {}
    explicit Deadline(int seconds) { Start(seconds); }
    void Start(int seconds);
    bool Limited() const { return _limited; }
    // Milliseconds left for poll(): -1 when unlimited, 0 when expired.
    int PollMs() const;

private:
    bool _limited;
    std::chrono::steady_clock::time_point _end;
};

// Receives exactly len bytes. ok; eof when the peer closed (or reset) the
// connection first; timeout; io_error (errno kept). With an unlimited
// deadline, started reports whether any byte arrived, and the deadline is
// started by the first byte.
Reason RecvExact(int fd, void* buf, size_t len, Deadline& deadline, bool* started = nullptr);
// Sends all len bytes (send with MSG_NOSIGNAL; write on a descriptor that is
// not a socket), waiting with poll when the descriptor would block.
Reason SendAll(int fd, const void* buf, size_t len, const Deadline& deadline);
// True when bytes beyond a complete frame are already waiting.
bool InputPending(int fd);
// "a.b.c.d:port" for an IPv4 peer, "local" for a local socket, "-" otherwise.
std::string PeerText(int fd);

// Big-endian fields decoded through the program's Tav::IO encodings.
uint16_t DecodeU16(const uint8_t* p);
uint32_t DecodeU32(const uint8_t* p);

// Kinds of files the library reads, with their checks.
enum class FileKind {
    PrivateKey,  // regular, owner euid, mode & 077 == 0, <= 4 KiB
    Trust,       // regular, owner euid or root, mode & 022 == 0, <= 64 KiB
};
constexpr size_t kMaxPrivateKeyFile = 4096;
constexpr size_t kMaxKeysFile = 65536;
constexpr size_t kMaxKeys = 256;

// Reads a key or trust file after checking it and every directory from its
// own up to the home directory (only its own when it lies outside home):
// each owned by euid or root and not group or world writable. On failure
// detail says what was wrong (path, mode or errno text; never content).
// A missing trust file reads as empty (missing is true), like an empty
// known_hosts; a missing private key is a failure.
Reason ReadCheckedFile(const std::string& path, FileKind kind, std::string& content,
                       std::string& detail, bool* missing = nullptr);
// pw_dir of getpwuid_r(geteuid()), not $HOME. False when unknown.
bool HomeDirectory(std::string& home);
// ~/.tavauth/<name>; empty when the home directory is unknown.
std::string DefaultPath(const char* name);
// Overwrites a string's bytes before it is dropped.
void Wipe(std::string& s);

// Crypto, in TavSymCryptoMessage.cc.
CryptoPP::RandomNumberGenerator& Rng();
void Sha256(const void* data, size_t len, uint8_t out[32]);
// XChaCha20-Poly1305 with a 32-byte key and a 24-byte nonce; out receives
// n ciphertext bytes and the 16-byte tag.
void AeadSeal(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
              const uint8_t* pt, size_t n, uint8_t* out);
// in holds n ciphertext bytes and the tag; false (out wiped) when the tag
// does not verify.
bool AeadOpen(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
              const uint8_t* in, size_t n, uint8_t* out);

// An Ed25519 identity loaded from a PKCS#8 PEM file, in
// TavPublicKeysFile.cc.
struct PrivateKey
{
    CryptoPP::FixedSizeSecBlock<uint8_t, 32> seed;
    std::string pub;  // 32 bytes
};
Reason LoadPrivateKey(const std::string& path, PrivateKey& key, std::string& detail);
// Parses key lines without logging; detail is "label:line: what".
// The key for 32 raw bytes; false when pk is not 32 bytes.
bool PublicKeyFromRaw(const std::string& pk, PKCrypto::PublicKey& key);
typedef std::map<std::string, PKCrypto::PublicKey> KeyMap;
bool ParseKeyLines(const std::string& text, const std::string& label, bool exactlyOne,
                   KeyMap& keys, std::string& detail);

}  // namespace Internal
}  // namespace Auth
}  // namespace Tav

#endif
