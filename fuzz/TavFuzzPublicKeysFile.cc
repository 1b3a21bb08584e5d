// PublicKeysFile as the programs use it on files the user was handed (a
// daemon's key, a trust file): the fuzzer's bytes are the file, read with
// Load from a temporary file and with Parse from memory. The first byte
// chooses the file name: a ".pub" name, which must hold exactly one key,
// or a trust file name.
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - Load and Parse agree, and a refused file leaves no keys;
// - every accepted key has a valid name, re-encodes to a Base64 field that
//   parses back to the same key, and its line parses back to it;
// - no more than 256 keys, no key twice, and none from a file over 64 KiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"

using Tav::Auth::PublicKeysFile;
using Tav::Auth::PKCrypto::PublicKey;

namespace {

std::string g_dir;

void RemoveDir()
{
    unlink((g_dir + "/keys.pub").c_str());
    unlink((g_dir + "/known_daemons").c_str());
    rmdir(g_dir.c_str());
}

void WriteFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !TavFuzz::WriteAll(fd, text.data(), text.size()))
        TavFuzz::Die(path.c_str());
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    if (g_dir.empty()) {
        std::string pattern = "/tmp/tavfuzz-keysfile-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            TavFuzz::Die("mkdtemp");
        g_dir = pattern;
        std::atexit(RemoveDir);
    }
    const std::string path = g_dir + ((data[0] & 1) != 0 ? "/keys.pub" : "/known_daemons");
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    WriteFile(path, text);

    PublicKeysFile loaded;
    PublicKeysFile parsed;
    const bool loadOk = loaded.Load(path);
    const bool parseOk = parsed.Parse(text, path);
    if (loadOk != parseOk || loaded.Keys() != parsed.Keys())
        TavFuzz::Die("Load and Parse disagree");
    if (!loadOk) {
        if (!loaded.Keys().empty() || !parsed.Keys().empty())
            TavFuzz::Die("a refused file left keys");
        return 0;
    }
    const auto& keys = loaded.Keys();
    if (keys.size() > 256 || text.size() > 65536 || ((data[0] & 1) != 0 && keys.size() != 1))
        TavFuzz::Die("a file over the limits was accepted");
    std::set<std::string> raw;
    for (const auto& entry : keys) {
        const PublicKey& key = entry.second;
        PublicKey again;
        PublicKeysFile line;
        if (!PublicKey::ValidName(entry.first) || key.Bytes().size() != 32 ||
            !PublicKey::FromBase64String(key.ToBase64String(), again) || again != key ||
            !line.Parse(key.ToLine(entry.first) + "\n", "line") || line.Keys().size() != 1 ||
            line.Keys().begin()->second != key)
            TavFuzz::Die("an accepted key does not round-trip");
        if (!raw.insert(key.Bytes()).second)
            TavFuzz::Die("the same key under two names");
    }
    return 0;
}
