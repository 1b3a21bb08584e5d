// Encrypted messages: XChaCha20-Poly1305 frames with sequence numbers, and
// the Crypto++ primitives the library shares.
//
// Frame (big-endian, written with the program's Tav::IO encodings):
//   0  u16 version = 1        2  u16 kind (1 stream, 2 datagram)
//   4  u32 seq_hi             8  u32 seq_lo
//   12 str(_iv): u32 16 and 16 random bytes
//   32 str(ct): u32 n + 16, the ciphertext and the 16-byte tag
// Bytes 0-35 are the associated data; the nonce is _iv followed by 8 zero
// bytes.
#include "TavSymCryptoMessage.hh"

#include <cryptopp/chachapoly.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>

#include "TavAuthInternal.hh"
#include "TavIO.hh"
#include "TavSysLogger.hh"

#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define TAVAUTH_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define TAVAUTH_NO_VPTR_CHECK
#endif

using Tav::Auth::Internal::Reason;
using Tav::Auth::Internal::ReasonWord;

namespace {

const uint16_t g_version = 1;
const uint16_t g_kindStream = 1;
const uint16_t g_kindDatagram = 2;
const size_t g_headerLen = 36;
const size_t g_ivLen = 16;
const size_t g_tagLen = 16;
const size_t g_maxStreamText = 1u << 20;
const size_t g_maxDatagramText = 1420;
const size_t g_maxDatagram = g_headerLen + g_maxDatagramText + g_tagLen;  // 1472
const uint8_t g_secretType = 0x01;
const size_t g_secretLen = 65;
const uint8_t g_groupType = 0x02;
const size_t g_groupLen = 33;

// Sequence counters, per connection secret or group key. Entries are keyed
// by a hash of the key, never the key itself.
struct Counters
{
    uint64_t send = 0;      // stream: next to send; datagram: last sent
    uint64_t receive = 0;   // stream: next expected; datagram: last accepted
    bool received = false;  // datagram: something was accepted
};

std::mutex& RegistryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, Counters>& Registry()
{
    static std::map<std::string, Counters> r;
    return r;
}

std::string RegistryKey(const std::string& key)
{
    static const char label[] = "tavauth reg";
    std::string in = std::string(label, sizeof(label) - 1) + key;
    uint8_t digest[32];
    Tav::Auth::Internal::Sha256(in.data(), in.size(), digest);
    Tav::Auth::Internal::Wipe(in);
    std::string id(reinterpret_cast<const char*>(digest), 16);
    CryptoPP::SecureWipeArray(digest, sizeof(digest));
    return id;
}

bool IsStreamKey(const std::string& key)
{
    return key.size() == g_secretLen && static_cast<uint8_t>(key[0]) == g_secretType;
}

bool IsGroupKey(const std::string& key)
{
    return key.size() == g_groupLen && static_cast<uint8_t>(key[0]) == g_groupType;
}

const uint8_t* KeyBytes(const std::string& key, size_t offset)
{
    return reinterpret_cast<const uint8_t*>(key.data()) + offset;
}

// Bytes 0-35 of a frame, framed with the program's encodings.
std::string Header(uint16_t kind, uint64_t seq, const uint8_t* iv, uint32_t ctLen)
{
    std::ostringstream os;
    Tav::IO::Write(os, g_version);
    Tav::IO::Write(os, kind);
    Tav::IO::Write(os, static_cast<uint32_t>(seq >> 32));
    Tav::IO::Write(os, static_cast<uint32_t>(seq & 0xffffffffu));
    Tav::IO::Write(os, std::string(reinterpret_cast<const char*>(iv), g_ivLen));
    Tav::IO::Write(os, ctLen);
    return os.str();
}

void Nonce(const uint8_t* iv, uint8_t nonce[24])
{
    memcpy(nonce, iv, g_ivLen);
    memset(nonce + g_ivLen, 0, 24 - g_ivLen);
}

// A sealed frame: the header fields and ct (ciphertext and tag).
struct Sealed
{
    uint16_t kind;
    uint64_t seq;
    uint8_t iv[16];
    std::string header;
    std::string ct;
};

void Seal(const uint8_t* key, uint16_t kind, uint64_t seq, const std::string& text, Sealed& s)
{
    s.kind = kind;
    s.seq = seq;
    Tav::Auth::Internal::Rng().GenerateBlock(s.iv, sizeof(s.iv));
    s.header = Header(kind, seq, s.iv, static_cast<uint32_t>(text.size() + g_tagLen));
    s.ct.assign(text.size() + g_tagLen, '\0');
    uint8_t nonce[24];
    Nonce(s.iv, nonce);
    Tav::Auth::Internal::AeadSeal(key, nonce, reinterpret_cast<const uint8_t*>(s.header.data()),
                                  s.header.size(),
                                  reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                  reinterpret_cast<uint8_t*>(&s.ct[0]));
}

struct Parsed
{
    uint16_t kind;
    uint64_t seq;
    const uint8_t* iv;
    uint32_t ctLen;
};

// Checks the 36 header bytes; nothing in them is trusted before this.
Reason ParseHeader(const uint8_t* h, uint16_t kind, size_t maxText, Parsed& p)
{
    if (Tav::Auth::Internal::DecodeU16(h) != g_version ||
        Tav::Auth::Internal::DecodeU16(h + 2) != kind)
        return Reason::bad_header;
    p.kind = kind;
    p.seq = (static_cast<uint64_t>(Tav::Auth::Internal::DecodeU32(h + 4)) << 32) |
            Tav::Auth::Internal::DecodeU32(h + 8);
    if (Tav::Auth::Internal::DecodeU32(h + 12) != g_ivLen)
        return Reason::bad_length;
    p.iv = h + 16;
    p.ctLen = Tav::Auth::Internal::DecodeU32(h + 32);
    if (p.ctLen < g_tagLen || p.ctLen - g_tagLen > maxText)
        return Reason::bad_length;
    return Reason::ok;
}

// Verifies and decrypts ct under key; text gets the plain text.
Reason Open(const uint8_t* key, const uint8_t* header, const Parsed& p, const uint8_t* ct,
            std::string& text)
{
    text.assign(p.ctLen - g_tagLen, '\0');
    uint8_t nonce[24];
    Nonce(p.iv, nonce);
    uint8_t dummy = 0;
    if (!Tav::Auth::Internal::AeadOpen(key, nonce, header, g_headerLen, ct, p.ctLen - g_tagLen,
                                       text.empty() ? &dummy : reinterpret_cast<uint8_t*>(&text[0]))) {
        text.clear();
        return Reason::decrypt_failed;
    }
    return Reason::ok;
}

// Reads one stream frame through fill(buf, len, started), which reads
// exactly len bytes. cleanEof: the channel ended before the first byte.
template <typename Fill>
Reason ReadStreamFrame(const std::string& secret, Fill fill, std::string& text, size_t& frameLen,
                       bool& cleanEof)
{
    cleanEof = false;
    uint8_t header[g_headerLen];
    bool started = false;
    Reason r = fill(header, sizeof(header), &started);
    if (r == Reason::eof && !started) {
        cleanEof = true;
        return r;
    }
    if (r != Reason::ok)
        return r;
    Parsed p;
    r = ParseHeader(header, g_kindStream, g_maxStreamText, p);
    if (r != Reason::ok)
        return r;
    // Allocated only now that its length is known to be within bounds.
    std::string ct(p.ctLen, '\0');
    r = fill(reinterpret_cast<uint8_t*>(&ct[0]), ct.size(), nullptr);
    if (r != Reason::ok)
        return r;
    std::string plain;
    r = Open(KeyBytes(secret, 33), header, p, reinterpret_cast<const uint8_t*>(ct.data()), plain);
    if (r != Reason::ok)
        return r;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Counters& c = Registry()[RegistryKey(secret)];
        if (p.seq != c.receive) {
            Tav::Auth::Internal::Wipe(plain);
            return Reason::replay;
        }
        ++c.receive;
    }
    text.swap(plain);
    frameLen = g_headerLen + p.ctLen;
    return Reason::ok;
}

bool SealStream(const std::string& secret, const std::string& text, Sealed& s, Reason& r)
{
    if (!IsStreamKey(secret)) {
        r = Reason::bad_key;
        return false;
    }
    if (text.size() > g_maxStreamText) {
        r = Reason::bad_length;
        return false;
    }
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        seq = Registry()[RegistryKey(secret)].send++;
    }
    Seal(KeyBytes(secret, 1), g_kindStream, seq, text, s);
    return true;
}

void LogFailure(const char* op, Reason r, int err = 0)
{
    int saved = errno;
    if (r == Reason::io_error && err != 0)
        SYSLOGGER_LOG(LOG_ERR, "TavAuth message %s: %s (%s)", op, ReasonWord(r), strerror(err));
    else
        SYSLOGGER_LOG(LOG_ERR, "TavAuth message %s: %s", op, ReasonWord(r));
    errno = saved;
}

}  // namespace

namespace Tav {
namespace Auth {

namespace Internal {

CryptoPP::RandomNumberGenerator& Rng()
{
    thread_local CryptoPP::AutoSeededRandomPool rng;
    return rng;
}

void Sha256(const void* data, size_t len, uint8_t out[32])
{
    CryptoPP::SHA256().CalculateDigest(out, static_cast<const CryptoPP::byte*>(data), len);
}

void AeadSeal(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
              const uint8_t* pt, size_t n, uint8_t* out)
{
    CryptoPP::XChaCha20Poly1305::Encryption enc;
    enc.SetKeyWithIV(key, 32, nonce, 24);
    enc.EncryptAndAuthenticate(out, out + n, g_tagLen, nonce, 24, aad, aadLen, pt, n);
}

bool AeadOpen(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, size_t aadLen,
              const uint8_t* in, size_t n, uint8_t* out)
{
    CryptoPP::XChaCha20Poly1305::Decryption dec;
    dec.SetKeyWithIV(key, 32, nonce, 24);
    if (dec.DecryptAndVerify(out, in + n, g_tagLen, nonce, 24, aad, aadLen, in, n))
        return true;
    CryptoPP::SecureWipeBuffer(out, n);
    return false;
}

void Wipe(std::string& s)
{
    if (!s.empty())
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(&s[0]), s.size());
}

}  // namespace Internal

std::string NewGroupKey()
{
    try {
        std::string key(g_groupLen, '\0');
        key[0] = static_cast<char>(g_groupType);
        Internal::Rng().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&key[1]), g_groupLen - 1);
        return key;
    } catch (const std::exception&) {
        SYSLOGGER_LOG(LOG_ERR, "TavAuth group key: %s", ReasonWord(Reason::internal_error));
        return std::string();
    }
}

void ForgetSession(const std::string& secret)
{
    try {
        std::string id = RegistryKey(secret);
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().erase(id);
    } catch (const std::exception&) {
    }
}

namespace SymCrypto {

Message::Message(const std::string& secret, const std::string& value)
    : _secret(secret), _iv(), _msg(value)
{
}

Message::~Message()
{
    Internal::Wipe(_secret);
    Internal::Wipe(_msg);
    CryptoPP::SecureWipeArray(_iv, sizeof(_iv));
}

std::string Message::Value() const
{
    return _msg;
}

void Message::Value(const std::string& value)
{
    _msg = value;
}

uint32_t Message::StreamedLength() const
{
    return static_cast<uint32_t>(g_headerLen + _msg.size() + g_tagLen);
}

ssize_t Message::Read(int fd)
{
    Internal::Wipe(_msg);
    _msg.clear();
    Reason r;
    int err = 0;
    try {
        if (!IsStreamKey(_secret)) {
            r = Reason::bad_key;
        } else {
            // No limit for the first byte (the caller decides how long to
            // wait for a message); a started frame has 10 seconds.
            Internal::Deadline deadline;
            auto fill = [fd, &deadline, &err](uint8_t* buf, size_t len, bool* started) {
                Reason rr = Internal::RecvExact(fd, buf, len, deadline, started);
                if (rr == Reason::io_error)
                    err = errno;
                return rr;
            };
            size_t frameLen = 0;
            bool cleanEof = false;
            r = ReadStreamFrame(_secret, fill, _msg, frameLen, cleanEof);
            if (cleanEof)
                return 0;
            if (r == Reason::ok)
                return static_cast<ssize_t>(frameLen);
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    _msg.clear();
    LogFailure("read", r, err);
    if (err != 0)
        errno = err;
    return -1;
}

std::istream& Message::Read(std::istream& is)
{
    Internal::Wipe(_msg);
    _msg.clear();
    if (is.fail() || is.bad())
        return is;
    Reason r;
    try {
        if (!IsStreamKey(_secret)) {
            r = Reason::bad_key;
        } else {
            auto fill = [&is](uint8_t* buf, size_t len, bool* started) {
                is.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(len));
                std::streamsize got = is.gcount();
                if (started != nullptr)
                    *started = got > 0;
                return static_cast<size_t>(got) == len ? Reason::ok : Reason::eof;
            };
            size_t frameLen = 0;
            bool cleanEof = false;
            r = ReadStreamFrame(_secret, fill, _msg, frameLen, cleanEof);
            if (cleanEof) {
                is.setstate(std::ios::failbit);
                return is;
            }
            if (r == Reason::ok)
                return is;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    _msg.clear();
    LogFailure("read", r);
    is.setstate(std::ios::failbit);
    return is;
}

size_t Message::Read(FILE* f)
{
    Internal::Wipe(_msg);
    _msg.clear();
    if (f == nullptr)
        return 0;
    Reason r;
    try {
        if (!IsStreamKey(_secret)) {
            r = Reason::bad_key;
        } else {
            auto fill = [f](uint8_t* buf, size_t len, bool* started) {
                size_t got = fread(buf, 1, len, f);
                if (started != nullptr)
                    *started = got > 0;
                return got == len ? Reason::ok : Reason::eof;
            };
            size_t frameLen = 0;
            bool cleanEof = false;
            r = ReadStreamFrame(_secret, fill, _msg, frameLen, cleanEof);
            if (cleanEof)
                return 0;
            if (r == Reason::ok)
                return frameLen;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    _msg.clear();
    LogFailure("read", r);
    return 0;
}

std::ostream& Message::Write(std::ostream& os) const
{
    if (os.fail() || os.bad())
        return os;
    Reason r = Reason::ok;
    try {
        Sealed s;
        if (SealStream(_secret, _msg, s, r)) {
            memcpy(_iv, s.iv, sizeof(_iv));
            Tav::IO::Write(os, g_version);
            Tav::IO::Write(os, s.kind);
            Tav::IO::Write(os, static_cast<uint32_t>(s.seq >> 32));
            Tav::IO::Write(os, static_cast<uint32_t>(s.seq & 0xffffffffu));
            Tav::IO::Write(os, std::string(reinterpret_cast<const char*>(s.iv), g_ivLen));
            Tav::IO::Write(os, s.ct);
            return os;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    LogFailure("write", r);
    os.setstate(std::ios::failbit);
    return os;
}

ssize_t Message::Write(int fd) const
{
    Reason r = Reason::ok;
    int err = 0;
    try {
        Sealed s;
        if (SealStream(_secret, _msg, s, r)) {
            memcpy(_iv, s.iv, sizeof(_iv));
            std::string frame = s.header + s.ct;
            Internal::Deadline unlimited;
            r = Internal::SendAll(fd, frame.data(), frame.size(), unlimited);
            if (r == Reason::ok)
                return static_cast<ssize_t>(frame.size());
            err = errno;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    LogFailure("write", r, err);
    if (err != 0)
        errno = err;
    return -1;
}

size_t Message::Write(FILE* f) const
{
    if (f == nullptr)
        return 0;
    Reason r = Reason::ok;
    try {
        Sealed s;
        if (SealStream(_secret, _msg, s, r)) {
            memcpy(_iv, s.iv, sizeof(_iv));
            size_t n = Tav::IO::Write(f, g_version);
            n += Tav::IO::Write(f, s.kind);
            n += Tav::IO::Write(f, static_cast<uint32_t>(s.seq >> 32));
            n += Tav::IO::Write(f, static_cast<uint32_t>(s.seq & 0xffffffffu));
            n += Tav::IO::Write(f, std::string(reinterpret_cast<const char*>(s.iv), g_ivLen));
            n += Tav::IO::Write(f, s.ct);
            if (n == g_headerLen + s.ct.size())
                return n;
            r = Reason::io_error;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    LogFailure("write", r);
    return 0;
}

// The socket is the program's: its calls go through its virtual table, and
// UBSan's vptr check is kept off here because it would need the program's
// typeinfo for Tav::Socket, which is no part of what the library resolves.
TAVAUTH_NO_VPTR_CHECK
ssize_t Message::RecvFrom(Tav::Socket& socket, int flags, Tav::Ipv4Address& sender,
                          uint16_t& port)
{
    Internal::Wipe(_msg);
    _msg.clear();
    Reason r;
    int err = 0;
    try {
        if (!IsGroupKey(_secret)) {
            r = Reason::bad_key;
        } else {
            // One byte more than the largest frame tells an oversized one.
            uint8_t buf[g_maxDatagram + 1];
            ssize_t n = socket.RecvFrom(buf, sizeof(buf), flags, sender, port);
            Parsed p;
            if (n < 0) {
                err = errno;
                r = Reason::io_error;
            } else if (static_cast<size_t>(n) > g_maxDatagram ||
                       static_cast<size_t>(n) < g_headerLen + g_tagLen) {
                r = Reason::bad_length;
            } else if ((r = ParseHeader(buf, g_kindDatagram, g_maxDatagramText, p)) == Reason::ok &&
                       g_headerLen + p.ctLen != static_cast<size_t>(n)) {
                r = Reason::bad_length;
            } else if (r == Reason::ok) {
                std::string plain;
                r = Open(KeyBytes(_secret, 1), buf, p, buf + g_headerLen, plain);
                if (r == Reason::ok) {
                    std::lock_guard<std::mutex> lock(RegistryMutex());
                    Counters& c = Registry()[RegistryKey(_secret)];
                    if (c.received && p.seq <= c.receive) {
                        r = Reason::replay;
                    } else {
                        c.received = true;
                        c.receive = p.seq;
                    }
                }
                if (r == Reason::ok) {
                    _msg.swap(plain);
                    return n;
                }
                Internal::Wipe(plain);
            }
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    _msg.clear();
    LogFailure("recvfrom", r, err);
    if (err != 0)
        errno = err;
    return -1;
}

TAVAUTH_NO_VPTR_CHECK
ssize_t Message::SendTo(Tav::Socket& socket, int flags, const Tav::Ipv4Address& to,
                        uint16_t port) const
{
    Reason r;
    int err = 0;
    try {
        if (!IsGroupKey(_secret)) {
            r = Reason::bad_key;
        } else if (_msg.size() > g_maxDatagramText) {
            r = Reason::bad_length;
        } else {
            // Strictly increasing, and near the wall clock so that a
            // restarted sender starts above what receivers have seen.
            uint64_t now = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
            uint64_t seq;
            {
                std::lock_guard<std::mutex> lock(RegistryMutex());
                Counters& c = Registry()[RegistryKey(_secret)];
                seq = c.send + 1 > now ? c.send + 1 : now;
                c.send = seq;
            }
            Sealed s;
            Seal(KeyBytes(_secret, 1), g_kindDatagram, seq, _msg, s);
            memcpy(_iv, s.iv, sizeof(_iv));
            std::string frame = s.header + s.ct;
            ssize_t n = socket.SendTo(frame.data(), frame.size(), flags, to, port);
            if (n == static_cast<ssize_t>(frame.size()))
                return n;
            err = n < 0 ? errno : 0;
            r = Reason::io_error;
        }
    } catch (const std::exception&) {
        r = Reason::internal_error;
    }
    LogFailure("sendto", r, err);
    if (err != 0)
        errno = err;
    return -1;
}

}  // namespace SymCrypto
}  // namespace Auth
}  // namespace Tav
