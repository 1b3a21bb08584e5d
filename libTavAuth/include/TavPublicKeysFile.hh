// Tav::Auth::PKCrypto::PublicKey and Tav::Auth::PublicKeysFile: Ed25519
// public keys and the files of OpenSSH key lines that hold them
// ("ssh-ed25519 <base64 blob> <name>").
//
// Load fails closed: one bad line rejects the whole file. Value types; not
// synchronised.
#ifndef TAV_PUBLIC_KEYS_FILE_HH
#define TAV_PUBLIC_KEYS_FILE_HH

#include <map>
#include <string>

#include "TavAuthExport.hh"

namespace Tav {
namespace Auth {
namespace PKCrypto {

class TAVAUTH_API PublicKey
{
public:
    PublicKey();
    // Parses the Base64 field of a key line (strictly: 68 characters that
    // decode to an ssh-ed25519 blob with a 32-byte key and re-encode the
    // same). False leaves key untouched.
    static bool FromBase64String(const std::string& text, PublicKey& key);
    // True when the name may stand in a key line: [A-Za-z0-9._@+-]{1,64}.
    static bool ValidName(const std::string& name);

    bool Empty() const { return _key.empty(); }
    // The Base64 field of the key line.
    std::string ToBase64String() const;
    // "SHA256:" and the unpadded Base64 of SHA-256 of the blob, as
    // ssh-keygen -l prints it.
    std::string Fingerprint() const;
    // "ssh-ed25519 <base64> <name>" without a line end.
    std::string ToLine(const std::string& name) const;
    // The 32 raw key bytes.
    const std::string& Bytes() const { return _key; }

    bool operator==(const PublicKey& k) const { return _key == k._key; }
    bool operator!=(const PublicKey& k) const { return _key != k._key; }

private:
    std::string _key;
};

// Creates a new Ed25519 key pair: privatePath (PKCS#8 PEM, created with
// O_EXCL and mode 0600) and privatePath + ".pub" (one key line under name).
// Never overwrites; false with a logged reason on any failure.
TAVAUTH_API bool GenerateKeyFiles(const std::string& privatePath, const std::string& name);
// Loads the public half of a private key file, with the permission checks
// of the handshake.
TAVAUTH_API bool LoadPublicKey(const std::string& privatePath, PublicKey& key);

}  // namespace PKCrypto

class TAVAUTH_API PublicKeysFile
{
public:
    PublicKeysFile();
    // Reads a file of key lines; false (and no keys) when any line is bad,
    // the file is over 64 KiB or 256 keys, or names or keys repeat.
    bool Load(const std::string& path);
    // Parses key lines from memory with the same rules; label names the
    // source in log lines.
    bool Parse(const std::string& text, const std::string& label);
    // Keys by name.
    const std::map<std::string, PKCrypto::PublicKey>& Keys() const { return _keys; }

private:
    std::map<std::string, PKCrypto::PublicKey> _keys;
};

}  // namespace Auth
}  // namespace Tav

#endif
