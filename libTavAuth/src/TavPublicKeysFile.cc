// Ed25519 keys: OpenSSH public key lines, key files, PKCS#8 private keys.
#include "TavPublicKeysFile.hh"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/xed25519.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

#include "TavAuthInternal.hh"
#include "TavIO.hh"
#include "TavSysLogger.hh"

using Tav::Auth::Internal::Reason;
using Tav::Auth::Internal::ReasonWord;

namespace {

const char g_keyType[] = "ssh-ed25519";
const size_t g_keyTypeLen = sizeof(g_keyType) - 1;
// str("ssh-ed25519") || str(pk32)
const size_t g_blobLen = 4 + g_keyTypeLen + 4 + 32;
// Base64 of the 51-byte blob: 68 characters. 51 is a multiple of 3, so the
// text has no '=' padding (as every OpenSSH ssh-ed25519 line shows).
const size_t g_base64Len = 68;
const size_t g_maxNameLen = 64;
const char g_pemBegin[] = "-----BEGIN PRIVATE KEY-----";
const char g_pemEnd[] = "-----END PRIVATE KEY-----";

std::string Base64(const uint8_t* data, size_t len, bool lineBreaks)
{
    // Sized up front: the text may be a private key, and a growing string
    // would leave unwiped copies behind.
    std::string out;
    out.reserve(len * 4 / 3 + len / 32 + 8);
    CryptoPP::StringSource src(data, len, true,
                               new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out),
                                                           lineBreaks, 64));
    if (!lineBreaks && !out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The key blob, framed with the program's string encoding.
std::string Blob(const std::string& pk)
{
    std::ostringstream os;
    Tav::IO::Write(os, std::string(g_keyType, g_keyTypeLen));
    Tav::IO::Write(os, pk);
    return os.str();
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool EndsWith(const std::string& s, const char* suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A type field is echoed in the log only when it is short and plain.
std::string Printable(const std::string& s)
{
    if (s.size() > 32)
        return "(unrecognised)";
    for (char c : s)
        if (c < 0x21 || c > 0x7e || c == '%')
            return "(unrecognised)";
    return s;
}

// Decodes a PKCS#8 PEM private key into key; detail on failure.
bool DecodePem(const std::string& text, Tav::Auth::Internal::PrivateKey& key, std::string& detail)
{
    size_t begin = text.find(g_pemBegin);
    size_t end = text.find(g_pemEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        detail = "not a PKCS#8 PEM private key";
        return false;
    }
    // Reserved so that growing leaves no unwiped copy of the key behind.
    std::string b64;
    b64.reserve(end - begin);
    bool ok = true;
    for (size_t i = begin + sizeof(g_pemBegin) - 1; i < end; ++i) {
        char c = text[i];
        if (IsBase64Char(c) || c == '=')
            b64.push_back(c);
        else if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            ok = false;
    }
    std::string der;
    der.reserve(b64.size());
    if (ok) {
        CryptoPP::StringSource src(b64, true,
                                   new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
    }
    Tav::Auth::Internal::Wipe(b64);
    if (!ok || der.empty()) {
        Tav::Auth::Internal::Wipe(der);
        detail = "bad PEM body";
        return false;
    }
    try {
        CryptoPP::ed25519PrivateKey pk;
        CryptoPP::StringSource src(der, true);
        pk.Load(src);
        memcpy(key.seed.data(), pk.GetPrivateKeyBytePtr(), 32);
        // The public half derived from the seed; a stored public key that
        // disagrees with it makes the file invalid.
        CryptoPP::ed25519Signer signer(key.seed.data());
        const CryptoPP::ed25519PrivateKey& derived =
            static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
        if (memcmp(derived.GetPublicKeyBytePtr(), pk.GetPublicKeyBytePtr(), 32) != 0) {
            Tav::Auth::Internal::Wipe(der);
            detail = "public key does not match the private key";
            return false;
        }
        key.pub.assign(reinterpret_cast<const char*>(derived.GetPublicKeyBytePtr()), 32);
    } catch (const std::exception&) {
        Tav::Auth::Internal::Wipe(der);
        detail = "not an Ed25519 PKCS#8 key";
        return false;
    }
    Tav::Auth::Internal::Wipe(der);
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& data, mode_t mode,
                  std::string& detail)
{
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        detail = path + ": " + strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        detail = path + ": " + strerror(err);
        unlink(path.c_str());
    }
    return ok;
}

}  // namespace

namespace Tav {
namespace Auth {

namespace Internal {

bool ParseKeyLines(const std::string& text, const std::string& label, bool exactlyOne,
                   KeyMap& keys, std::string& detail)
{
    keys.clear();
    if (text.size() > kMaxKeysFile) {
        detail = label + ": over " + std::to_string(kMaxKeysFile) + " bytes";
        return false;
    }
    KeyMap found;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> f = Fields(line);
        if (f.empty() || f[0][0] == '#')
            continue;
        std::string where = label + ":" + std::to_string(lineNo) + ": ";
        if (f.size() != 3) {
            detail = where + "expected 3 fields (type, key, name)";
            return false;
        }
        if (f[0] != g_keyType) {
            detail = where + "key type " + Printable(f[0]) + " is not supported";
            return false;
        }
        PKCrypto::PublicKey key;
        if (!PKCrypto::PublicKey::FromBase64String(f[1], key)) {
            detail = where + "malformed ssh-ed25519 key";
            return false;
        }
        if (!PKCrypto::PublicKey::ValidName(f[2])) {
            detail = where + "invalid name";
            return false;
        }
        if (found.count(f[2]) != 0) {
            detail = where + "duplicate name";
            return false;
        }
        for (const auto& k : found) {
            if (k.second == key) {
                detail = where + "duplicate key";
                return false;
            }
        }
        if (found.size() == kMaxKeys) {
            detail = label + ": over " + std::to_string(kMaxKeys) + " keys";
            return false;
        }
        found.emplace(f[2], key);
    }
    if (exactlyOne && found.size() != 1) {
        detail = label + ": must hold exactly one key, holds " + std::to_string(found.size());
        return false;
    }
    keys.swap(found);
    return true;
}

bool PublicKeyFromRaw(const std::string& pk, PKCrypto::PublicKey& key)
{
    if (pk.size() != 32)
        return false;
    std::string blob = Blob(pk);
    return PKCrypto::PublicKey::FromBase64String(
        Base64(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), false), key);
}

Reason LoadPrivateKey(const std::string& path, PrivateKey& key, std::string& detail)
{
    std::string text;
    Reason r = ReadCheckedFile(path, FileKind::PrivateKey, text, detail);
    if (r != Reason::ok)
        return r;
    bool ok = DecodePem(text, key, detail);
    Wipe(text);
    if (!ok) {
        detail = path + ": " + detail;
        return Reason::key_file_format;
    }
    return Reason::ok;
}

}  // namespace Internal

namespace PKCrypto {

PublicKey::PublicKey() {}

bool PublicKey::FromBase64String(const std::string& text, PublicKey& key)
{
    if (text.size() != g_base64Len)
        return false;
    for (size_t i = 0; i < g_base64Len; ++i)
        if (!IsBase64Char(text[i]))
            return false;
    try {
        std::string blob;
        CryptoPP::StringSource src(text, true,
                                   new CryptoPP::Base64Decoder(new CryptoPP::StringSink(blob)));
        if (blob.size() != g_blobLen)
            return false;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(blob.data());
        if (Internal::DecodeU32(p) != g_keyTypeLen ||
            memcmp(p + 4, g_keyType, g_keyTypeLen) != 0 ||
            Internal::DecodeU32(p + 4 + g_keyTypeLen) != 32)
            return false;
        std::string pk = blob.substr(4 + g_keyTypeLen + 4);
        // Base64Decoder skips what it does not understand; only a text
        // that re-encodes to itself is the canonical form of the blob.
        if (Base64(p, blob.size(), false) != text)
            return false;
        key._key = pk;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PublicKey::ValidName(const std::string& name)
{
    if (name.empty() || name.size() > g_maxNameLen)
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string PublicKey::ToBase64String() const
{
    if (_key.size() != 32)
        return std::string();
    try {
        std::string blob = Blob(_key);
        return Base64(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), false);
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string PublicKey::Fingerprint() const
{
    if (_key.size() != 32)
        return std::string();
    try {
        std::string blob = Blob(_key);
        uint8_t digest[32];
        Internal::Sha256(blob.data(), blob.size(), digest);
        std::string b64 = Base64(digest, sizeof(digest), false);
        while (!b64.empty() && b64.back() == '=')
            b64.pop_back();
        return "SHA256:" + b64;
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string PublicKey::ToLine(const std::string& name) const
{
    return std::string(g_keyType) + " " + ToBase64String() + " " + name;
}

bool GenerateKeyFiles(const std::string& privatePath, const std::string& name)
{
    std::string detail;
    Reason reason = Reason::io_error;
    try {
        const std::string pubPath = privatePath + ".pub";
        struct stat st;
        if (!PublicKey::ValidName(name)) {
            detail = "invalid key name";
            reason = Reason::key_file_format;
        } else if (privatePath.empty()) {
            detail = "no file name";
        } else if (lstat(pubPath.c_str(), &st) == 0) {
            detail = pubPath + " exists";
        } else {
            CryptoPP::ed25519Signer signer(Internal::Rng());
            const CryptoPP::ed25519PrivateKey& sk =
                static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
            std::string der;
            der.reserve(256);
            CryptoPP::StringSink derSink(der);
            sk.Save(derSink);
            std::string body =
                Base64(reinterpret_cast<const uint8_t*>(der.data()), der.size(), true);
            std::string pem;
            pem.reserve(sizeof(g_pemBegin) + body.size() + sizeof(g_pemEnd) + 2);
            pem.append(g_pemBegin).append("\n").append(body).append(g_pemEnd).append("\n");
            Internal::Wipe(body);
            Internal::Wipe(der);
            std::string pub(reinterpret_cast<const char*>(sk.GetPublicKeyBytePtr()), 32);
            PublicKey key;
            bool ok = Internal::PublicKeyFromRaw(pub, key);
            if (ok && WriteNewFile(privatePath, pem, 0600, detail)) {
                if (WriteNewFile(pubPath, key.ToLine(name) + "\n", 0644, detail)) {
                    Internal::Wipe(pem);
                    return true;
                }
                unlink(privatePath.c_str());
            } else if (!ok) {
                reason = Reason::internal_error;
                detail = "key encoding failed";
            }
            Internal::Wipe(pem);
        }
    } catch (const std::exception& e) {
        reason = Reason::internal_error;
        detail = e.what();
    }
    SYSLOGGER_LOG(LOG_ERR, "TavAuth key generate: %s (%s)", ReasonWord(reason), detail.c_str());
    return false;
}

bool LoadPublicKey(const std::string& privatePath, PublicKey& key)
{
    std::string detail;
    Reason reason;
    try {
        Internal::PrivateKey sk;
        reason = Internal::LoadPrivateKey(privatePath, sk, detail);
        if (reason == Reason::ok) {
            if (Internal::PublicKeyFromRaw(sk.pub, key))
                return true;
            reason = Reason::internal_error;
            detail = "key encoding failed";
        }
    } catch (const std::exception& e) {
        reason = Reason::internal_error;
        detail = e.what();
    }
    SYSLOGGER_LOG(LOG_ERR, "TavAuth key load: %s (%s)", ReasonWord(reason), detail.c_str());
    return false;
}

}  // namespace PKCrypto

PublicKeysFile::PublicKeysFile() {}

bool PublicKeysFile::Load(const std::string& path)
{
    _keys.clear();
    std::string detail;
    Reason reason = Reason::io_error;
    try {
        int fd;
        do {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            detail = path + ": " + strerror(errno);
        } else {
            struct stat st;
            std::string text;
            if (fstat(fd, &st) != 0) {
                detail = path + ": " + strerror(errno);
            } else if (!S_ISREG(st.st_mode)) {
                detail = path + " is not a regular file";
            } else {
                // One byte more than allowed tells an oversized file.
                text.resize(Internal::kMaxKeysFile + 1);
                size_t got = 0;
                bool failed = false;
                while (got < text.size()) {
                    ssize_t n = read(fd, &text[got], text.size() - got);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0) {
                        detail = path + ": " + strerror(errno);
                        failed = true;
                        break;
                    }
                    if (n == 0)
                        break;
                    got += static_cast<size_t>(n);
                }
                text.resize(got);
                if (!failed) {
                    reason = Reason::key_file_format;
                    if (Internal::ParseKeyLines(text, path, EndsWith(path, ".pub"), _keys, detail)) {
                        close(fd);
                        return true;
                    }
                }
            }
            close(fd);
        }
    } catch (const std::exception& e) {
        reason = Reason::internal_error;
        detail = e.what();
    }
    _keys.clear();
    SYSLOGGER_LOG(LOG_ERR, "TavAuth keys load: %s (%s)", ReasonWord(reason), detail.c_str());
    return false;
}

bool PublicKeysFile::Parse(const std::string& text, const std::string& label)
{
    std::string detail;
    try {
        if (Internal::ParseKeyLines(text, label, EndsWith(label, ".pub"), _keys, detail))
            return true;
    } catch (const std::exception& e) {
        detail = e.what();
    }
    _keys.clear();
    SYSLOGGER_LOG(LOG_ERR, "TavAuth keys parse: %s (%s)", ReasonWord(Reason::key_file_format),
                  detail.c_str());
    return false;
}

}  // namespace Auth
}  // namespace Tav
