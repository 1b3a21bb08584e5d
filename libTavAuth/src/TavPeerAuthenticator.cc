// The handshake: signed ephemeral Diffie-Hellman (SIGMA-I) with a running
// transcript hash, one fixed suite.
//
//   M1 C->D  HDR(1) str(e_c)            42 bytes
//   M2 D->C  HDR(2) str(e_d) str(c2)   158 bytes
//   M3 C->D  HDR(3) str(c3)            122 bytes
//   M4 D->C  HDR(4) str(c4)             28 bytes
//
//   h1 = H(H(P) | e_c)   h2 = H(h1 | e_d)   h3 = H(h2 | c2)   h4 = H(h3 | c3)
//   c2 = AEAD(KDF("tavauth d hs", h2), h2, pk_d | sig_d(label_d | h2 | pk_d))
//   c3 = AEAD(KDF("tavauth c hs", h3), h3, pk_c | sig_c(label_c | h3 | pk_c))
//   c4 = AEAD(KDF("tavauth d ok", h4), h4, u16 status)
//   secret = 0x01 | KDF("tavauth c2s", h4) | KDF("tavauth s2c", h4)  (client)
//
// The client reveals its identity (M3) only after it has authenticated the
// daemon. Each side logs exactly one line per handshake.
#include "TavPeerAuthenticator.hh"

#include <cryptopp/hkdf.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include <cstring>
#include <exception>
#include <sstream>

#include "TavAuthInternal.hh"
#include "TavIO.hh"
#include "TavSysLogger.hh"

using Tav::Auth::Internal::Deadline;
using Tav::Auth::Internal::Reason;
using Tav::Auth::Internal::ReasonWord;

namespace {

const char g_suite[] = "TavAuth_v1_X25519_Ed25519_XChaChaPoly_SHA256";
const uint32_t g_magic = 0x54415631;  // "TAV1"
// Signature labels end in their NUL byte.
const char g_daemonLabel[] = "TavAuth v1 daemon signature";
const char g_clientLabel[] = "TavAuth v1 client signature";
const size_t g_point = 32;
const size_t g_sealedId = 32 + 64 + 16;  // pk, signature, tag
const size_t g_sealedStatus = 2 + 16;
const uint16_t g_accepted = 0;
const uint16_t g_notAuthorized = 1;

typedef CryptoPP::FixedSizeSecBlock<uint8_t, 32> Key32;

// What one handshake found out, for its log line.
struct Outcome
{
    std::string peer;  // address
    std::string name = "-";
    std::string fingerprint = "-";
    std::string detail;
};

void SuiteHash(uint8_t out[32])
{
    Tav::Auth::Internal::Sha256(g_suite, sizeof(g_suite) - 1, out);
}

// The running transcript hash: h = H(h | data).
class Transcript
{
public:
    Transcript() { SuiteHash(_h); }
    void Mix(const uint8_t* data, size_t len)
    {
        CryptoPP::SHA256 sha;
        sha.Update(_h, sizeof(_h));
        sha.Update(data, len);
        sha.Final(_h);
    }
    const uint8_t* Bytes() const { return _h; }

private:
    uint8_t _h[32];
};

void Kdf(const Key32& dh, const char* label, const Transcript& th, Key32& out)
{
    uint8_t salt[32];
    SuiteHash(salt);
    size_t labelLen = strlen(label);
    uint8_t info[64];
    memcpy(info, label, labelLen);
    memcpy(info + labelLen, th.Bytes(), 32);
    CryptoPP::HKDF<CryptoPP::SHA256> hkdf;
    hkdf.DeriveKey(out.data(), out.size(), dh.data(), dh.size(), salt, sizeof(salt), info,
                   labelLen + 32);
}

// Handshake keys are used once, so the nonce is zero.
void Seal(const Key32& key, const Transcript& th, const uint8_t* pt, size_t n, uint8_t* out)
{
    const uint8_t nonce[24] = {0};
    Tav::Auth::Internal::AeadSeal(key.data(), nonce, th.Bytes(), 32, pt, n, out);
}

bool Open(const Key32& key, const Transcript& th, const uint8_t* in, size_t n, uint8_t* out)
{
    const uint8_t nonce[24] = {0};
    return Tav::Auth::Internal::AeadOpen(key.data(), nonce, th.Bytes(), 32, in, n, out);
}

std::string SignedData(const char* label, size_t labelSize, const Transcript& th,
                       const uint8_t* pk)
{
    std::string m(label, labelSize);
    m.append(reinterpret_cast<const char*>(th.Bytes()), 32);
    m.append(reinterpret_cast<const char*>(pk), 32);
    return m;
}

void Sign(const Tav::Auth::Internal::PrivateKey& me, const std::string& m, uint8_t sig[64])
{
    CryptoPP::ed25519Signer signer(reinterpret_cast<const uint8_t*>(me.pub.data()),
                                   me.seed.data());
    signer.SignMessage(Tav::Auth::Internal::Rng(), reinterpret_cast<const uint8_t*>(m.data()),
                       m.size(), sig);
}

bool Verify(const uint8_t* pk, const std::string& m, const uint8_t* sig)
{
    CryptoPP::ed25519Verifier verifier(pk);
    return verifier.VerifyMessage(reinterpret_cast<const uint8_t*>(m.data()), m.size(), sig, 64);
}

// HDR(type) followed by str(field) for each field, with the program's
// encodings.
Reason SendFrame(int fd, uint16_t type, const uint8_t* a, size_t aLen, const uint8_t* b,
                 size_t bLen, const Deadline& deadline)
{
    std::ostringstream os;
    Tav::IO::Write(os, g_magic);
    Tav::IO::Write(os, type);
    Tav::IO::Write(os, std::string(reinterpret_cast<const char*>(a), aLen));
    if (b != nullptr)
        Tav::IO::Write(os, std::string(reinterpret_cast<const char*>(b), bLen));
    const std::string frame = os.str();
    return Tav::Auth::Internal::SendAll(fd, frame.data(), frame.size(), deadline);
}

// Reads HDR(type) and one or two fields of fixed lengths into a and b.
// Each length is checked before its body is read; nothing is allocated
// from what the peer sends; bytes beyond the frame fail it.
Reason ReadFrame(int fd, uint16_t type, uint8_t* a, size_t aLen, uint8_t* b, size_t bLen,
                 Deadline& deadline)
{
    uint8_t buf[6];
    Reason r = Tav::Auth::Internal::RecvExact(fd, buf, 6, deadline);
    if (r != Reason::ok)
        return r;
    if (Tav::Auth::Internal::DecodeU32(buf) != g_magic ||
        Tav::Auth::Internal::DecodeU16(buf + 4) != type)
        return Reason::bad_header;
    uint8_t* fields[2] = {a, b};
    size_t lengths[2] = {aLen, bLen};
    for (int i = 0; i < 2 && fields[i] != nullptr; ++i) {
        r = Tav::Auth::Internal::RecvExact(fd, buf, 4, deadline);
        if (r != Reason::ok)
            return r;
        if (Tav::Auth::Internal::DecodeU32(buf) != lengths[i])
            return Reason::bad_length;
        r = Tav::Auth::Internal::RecvExact(fd, fields[i], lengths[i], deadline);
        if (r != Reason::ok)
            return r;
    }
    if (Tav::Auth::Internal::InputPending(fd))
        return Reason::bad_length;
    return Reason::ok;
}

// The name under which a trust file holds pk, or empty.
std::string FindKey(const Tav::Auth::Internal::KeyMap& keys, const uint8_t* pk)
{
    std::string raw(reinterpret_cast<const char*>(pk), 32);
    for (const auto& k : keys)
        if (k.second.Bytes() == raw)
            return k.first;
    return std::string();
}

std::string FingerprintOf(const uint8_t* pk)
{
    Tav::Auth::PKCrypto::PublicKey key;
    if (!Tav::Auth::Internal::PublicKeyFromRaw(std::string(reinterpret_cast<const char*>(pk), 32),
                                                key))
        return "-";
    return key.Fingerprint();
}

// Loads our identity and the keys we trust, re-read for every handshake so
// that an edit applies at the next connection.
Reason LoadFiles(const std::string& keyPath, const std::string& trustPath,
                 Tav::Auth::Internal::PrivateKey& me, Tav::Auth::Internal::KeyMap& trusted,
                 std::string& detail)
{
    const std::string kp = keyPath.empty() ? Tav::Auth::Internal::DefaultPath("id_rsa") : keyPath;
    const std::string tp =
        trustPath.empty() ? Tav::Auth::Internal::DefaultPath("known_daemons") : trustPath;
    Reason r = Tav::Auth::Internal::LoadPrivateKey(kp, me, detail);
    if (r != Reason::ok)
        return r;
    std::string text;
    bool missing = false;
    r = Tav::Auth::Internal::ReadCheckedFile(tp, Tav::Auth::Internal::FileKind::Trust, text,
                                             detail, &missing);
    if (r != Reason::ok)
        return r;
    if (!Tav::Auth::Internal::ParseKeyLines(text, tp, false, trusted, detail))
        return Reason::key_file_format;
    return Reason::ok;
}

void NewEphemeral(Key32& priv, uint8_t pub[32])
{
    CryptoPP::x25519 x;
    x.GenerateKeyPair(Tav::Auth::Internal::Rng(), priv.data(), pub);
}

void MakeSecret(const Key32& dh, const Transcript& h4, bool client, std::string& secret)
{
    Key32 c2s;
    Key32 s2c;
    Kdf(dh, "tavauth c2s", h4, c2s);
    Kdf(dh, "tavauth s2c", h4, s2c);
    // Reserved first, so that no growing step leaves a copy behind.
    Tav::Auth::Internal::Wipe(secret);
    secret.clear();
    secret.reserve(65);
    secret.push_back('\x01');
    const Key32& send = client ? c2s : s2c;
    const Key32& receive = client ? s2c : c2s;
    secret.append(reinterpret_cast<const char*>(send.data()), 32);
    secret.append(reinterpret_cast<const char*>(receive.data()), 32);
}

Reason Client(int fd, const std::string& keyPath, const std::string& trustPath,
              const std::string& pin, Outcome& o, std::string& secret)
{
    Deadline deadline(Tav::Auth::Internal::kDeadlineSeconds);
    Tav::Auth::Internal::PrivateKey me;
    Tav::Auth::Internal::KeyMap trusted;
    Reason r = LoadFiles(keyPath, trustPath, me, trusted, o.detail);
    if (r != Reason::ok)
        return r;

    Key32 ePriv;
    uint8_t ePub[32];
    NewEphemeral(ePriv, ePub);
    r = SendFrame(fd, 1, ePub, 32, nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;

    uint8_t peerE[g_point];
    uint8_t c2[g_sealedId];
    r = ReadFrame(fd, 2, peerE, sizeof(peerE), c2, sizeof(c2), deadline);
    if (r != Reason::ok)
        return r;
    Transcript th;
    th.Mix(ePub, 32);
    th.Mix(peerE, 32);  // h2
    Key32 dh;
    if (!CryptoPP::x25519().Agree(dh.data(), ePriv.data(), peerE))
        return Reason::bad_point;
    Key32 k;
    Kdf(dh, "tavauth d hs", th, k);
    uint8_t id[g_sealedId - 16];
    if (!Open(k, th, c2, sizeof(id), id))
        return Reason::decrypt_failed;
    const uint8_t* pkD = id;
    const uint8_t* sigD = id + 32;
    o.fingerprint = FingerprintOf(pkD);
    std::string name = FindKey(trusted, pkD);
    if (name.empty())
        return Reason::unknown_daemon_key;
    o.name = name;
    if (!pin.empty() && pin != name)
        return Reason::peer_name_mismatch;
    if (!Verify(pkD, SignedData(g_daemonLabel, sizeof(g_daemonLabel), th, pkD), sigD))
        return Reason::bad_signature;

    th.Mix(c2, sizeof(c2));  // h3
    Kdf(dh, "tavauth c hs", th, k);
    uint8_t mine[g_sealedId - 16];
    memcpy(mine, me.pub.data(), 32);
    Sign(me, SignedData(g_clientLabel, sizeof(g_clientLabel), th,
                        reinterpret_cast<const uint8_t*>(me.pub.data())),
         mine + 32);
    uint8_t c3[g_sealedId];
    Seal(k, th, mine, sizeof(mine), c3);
    r = SendFrame(fd, 3, c3, sizeof(c3), nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;

    th.Mix(c3, sizeof(c3));  // h4
    uint8_t c4[g_sealedStatus];
    r = ReadFrame(fd, 4, c4, sizeof(c4), nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;
    Kdf(dh, "tavauth d ok", th, k);
    uint8_t status[2];
    if (!Open(k, th, c4, sizeof(status), status))
        return Reason::decrypt_failed;
    if (Tav::Auth::Internal::DecodeU16(status) != g_accepted)
        return Reason::rejected_by_daemon;
    MakeSecret(dh, th, true, secret);
    return Reason::ok;
}

Reason Daemon(int fd, const std::string& keyPath, const std::string& trustPath, Outcome& o,
              std::string& secret)
{
    Deadline deadline(Tav::Auth::Internal::kDeadlineSeconds);
    Tav::Auth::Internal::PrivateKey me;
    Tav::Auth::Internal::KeyMap trusted;
    Reason r = LoadFiles(keyPath, trustPath, me, trusted, o.detail);
    if (r != Reason::ok)
        return r;

    uint8_t peerE[g_point];
    r = ReadFrame(fd, 1, peerE, sizeof(peerE), nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;
    Key32 ePriv;
    uint8_t ePub[32];
    NewEphemeral(ePriv, ePub);
    Key32 dh;
    if (!CryptoPP::x25519().Agree(dh.data(), ePriv.data(), peerE))
        return Reason::bad_point;
    Transcript th;
    th.Mix(peerE, 32);
    th.Mix(ePub, 32);  // h2
    Key32 k;
    Kdf(dh, "tavauth d hs", th, k);
    uint8_t mine[g_sealedId - 16];
    memcpy(mine, me.pub.data(), 32);
    Sign(me, SignedData(g_daemonLabel, sizeof(g_daemonLabel), th,
                        reinterpret_cast<const uint8_t*>(me.pub.data())),
         mine + 32);
    uint8_t c2[g_sealedId];
    Seal(k, th, mine, sizeof(mine), c2);
    r = SendFrame(fd, 2, ePub, 32, c2, sizeof(c2), deadline);
    if (r != Reason::ok)
        return r;

    th.Mix(c2, sizeof(c2));  // h3
    uint8_t c3[g_sealedId];
    r = ReadFrame(fd, 3, c3, sizeof(c3), nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;
    Kdf(dh, "tavauth c hs", th, k);
    uint8_t id[g_sealedId - 16];
    if (!Open(k, th, c3, sizeof(id), id))
        return Reason::decrypt_failed;
    const uint8_t* pkC = id;
    const uint8_t* sigC = id + 32;
    o.fingerprint = FingerprintOf(pkC);
    if (!Verify(pkC, SignedData(g_clientLabel, sizeof(g_clientLabel), th, pkC), sigC))
        return Reason::bad_signature;
    std::string name = FindKey(trusted, pkC);
    if (!name.empty())
        o.name = name;

    th.Mix(c3, sizeof(c3));  // h4
    Kdf(dh, "tavauth d ok", th, k);
    std::ostringstream os;
    Tav::IO::Write(os, name.empty() ? g_notAuthorized : g_accepted);
    const std::string status = os.str();
    uint8_t c4[g_sealedStatus];
    Seal(k, th, reinterpret_cast<const uint8_t*>(status.data()), status.size(), c4);
    r = SendFrame(fd, 4, c4, sizeof(c4), nullptr, 0, deadline);
    if (r != Reason::ok)
        return r;
    if (name.empty())
        return Reason::client_not_authorized;
    MakeSecret(dh, th, false, secret);
    return Reason::ok;
}

void LogOutcome(const char* role, Reason r, const Outcome& o)
{
    if (r == Reason::ok) {
        // The client's success is routine (dorvikc shows info and above on
        // standard error); a daemon records whom it let in.
        SYSLOGGER_LOG(role[0] == 'c' ? LOG_DEBUG : LOG_INFO, "TavAuth %s peer %s key %s %s: ok",
                      role, o.peer.c_str(), o.name.c_str(), o.fingerprint.c_str());
    } else if (o.detail.empty()) {
        SYSLOGGER_LOG(LOG_ERR, "TavAuth %s peer %s key %s %s: %s", role, o.peer.c_str(),
                      o.name.c_str(), o.fingerprint.c_str(), ReasonWord(r));
    } else {
        SYSLOGGER_LOG(LOG_ERR, "TavAuth %s peer %s key %s %s: %s (%s)", role, o.peer.c_str(),
                      o.name.c_str(), o.fingerprint.c_str(), ReasonWord(r), o.detail.c_str());
    }
}

// Logs the outcome and hands back the peer's name; on failure nothing of a
// half-made secret or an unconfirmed name is left with the caller.
bool Finish(const char* role, Reason r, const Outcome& o, std::string& peer,
            std::string& secret)
{
    LogOutcome(role, r, o);
    if (r == Reason::ok) {
        peer = o.name;
        return true;
    }
    Tav::Auth::Internal::Wipe(secret);
    secret.clear();
    peer.clear();
    return false;
}

}  // namespace

namespace Tav {
namespace Auth {

PeerAuthenticator::PeerAuthenticator(const std::string& keyPath, const std::string& trustPath)
    : _keyPath(keyPath), _trustPath(trustPath)
{
}

PeerAuthenticator::~PeerAuthenticator() {}

bool PeerAuthenticator::Authenticate(int fd, std::string& peer, std::string& secret)
{
    Outcome o;
    Reason r;
    try {
        const std::string pin = peer;
        o.peer = Internal::PeerText(fd);
        r = Client(fd, _keyPath, _trustPath, pin, o, secret);
    } catch (const std::exception& e) {
        r = Reason::internal_error;
        o.detail = e.what();
    }
    return Finish("client", r, o, peer, secret);
}

bool PeerAuthenticator::Accept(int fd, std::string& peer, std::string& secret)
{
    Outcome o;
    Reason r;
    try {
        o.peer = Internal::PeerText(fd);
        r = Daemon(fd, _keyPath, _trustPath, o, secret);
    } catch (const std::exception& e) {
        r = Reason::internal_error;
        o.detail = e.what();
    }
    return Finish("daemon", r, o, peer, secret);
}

}  // namespace Auth
}  // namespace Tav
