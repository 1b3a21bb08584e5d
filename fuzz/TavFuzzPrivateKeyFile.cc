// The private key file as the handshake and the key tool load it (PKCS#8 PEM
// holding an Ed25519 key, from tavauth keygen or openssl genpkey): the
// fuzzer's bytes are the file, read with PKCrypto::LoadPublicKey from a
// private temporary directory (mode 0700, file 0600, so the permission
// checks pass and the content is what is judged).
//
// Besides crashes, leaks and undefined behaviour, the target checks that a
// key that loads is a whole Ed25519 public key whose line parses back to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"

using Tav::Auth::PKCrypto::PublicKey;

namespace {

std::string g_dir;

void RemoveDir()
{
    unlink((g_dir + "/id_rsa").c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    if (g_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tavfuzz-privkey-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            TavFuzz::Die("mkdtemp");
        g_dir = pattern;
        std::atexit(RemoveDir);
    }
    const std::string path = g_dir + "/id_rsa";
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !TavFuzz::WriteAll(fd, data, size))
        TavFuzz::Die("key file");
    close(fd);

    PublicKey key;
    if (!Tav::Auth::PKCrypto::LoadPublicKey(path, key)) {
        if (!key.Empty())
            TavFuzz::Die("a refused key file left a key");
        return 0;
    }
    Tav::Auth::PublicKeysFile line;
    if (key.Bytes().size() != 32 || !line.Parse(key.ToLine("me") + "\n", "id_rsa.pub") ||
        line.Keys().size() != 1 || line.Keys().begin()->second != key)
        TavFuzz::Die("a loaded key does not round-trip");
    return 0;
}
