// The handshake targets' key directory: made once per process, removed at
// exit. Paths are always passed explicitly, so the real home directory is
// never read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"

namespace TavFuzz {

namespace {

// Created on the first call to Keys and never deleted, so every later call and RemoveKeys at exit
// see the same directory.
HandshakeKeys* g_keys = nullptr;

void WriteTrustFile(const std::string& path, const std::string& line)
{
    std::ofstream out(path);
    out << line << "\n";
    if (!out.flush() || chmod(path.c_str(), 0600) != 0)
        Die(path.c_str());
}

void RemoveKeys()
{
    if (g_keys == nullptr)
        return;
    // Removes each path and its .pub companion; only the two key files have one, and unlink errors
    // are ignored.
    for (const std::string* path : {&g_keys->clientKey, &g_keys->daemonKey, &g_keys->knownDaemons,
                                    &g_keys->authorizedClients}) {
        unlink(path->c_str());
        unlink((*path + ".pub").c_str());
    }
    rmdir(g_keys->dir.c_str());
}

}  // namespace

// The first call creates the directory and both key pairs; every later call returns the same
// object.
const HandshakeKeys& Keys()
{
    if (g_keys != nullptr)
        return *g_keys;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path, otherwise /tmp.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tavfuzz-keys-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        Die("mkdtemp");
    g_keys = new HandshakeKeys;
    g_keys->dir = pattern;
    g_keys->clientKey = pattern + "/client_key";
    g_keys->daemonKey = pattern + "/daemon_key";
    g_keys->knownDaemons = pattern + "/known_daemons";
    g_keys->authorizedClients = pattern + "/authorized_clients";
    // Registered as soon as g_keys names the directory, before the keys are generated.
    std::atexit(RemoveKeys);

    namespace PK = Tav::Auth::PKCrypto;
    PK::PublicKey clientPub;
    PK::PublicKey daemonPub;
    if (!PK::GenerateKeyFiles(g_keys->clientKey, "client@fuzz") ||
        !PK::GenerateKeyFiles(g_keys->daemonKey, "dorvikd@fuzz") ||
        !PK::LoadPublicKey(g_keys->clientKey, clientPub) ||
        !PK::LoadPublicKey(g_keys->daemonKey, daemonPub))
        Die("key files");
    WriteTrustFile(g_keys->knownDaemons, daemonPub.ToLine("dorvikd@fuzz"));
    WriteTrustFile(g_keys->authorizedClients, clientPub.ToLine("client@fuzz"));
    return *g_keys;
}

std::string SealFrame(const std::string& secret, const std::string& text)
{
    // The frame is sealed under the swapped secret, the mirror of secret as FuzzHandshake checks
    // it, so it reads as coming from the other side.
    const std::string sender = Swapped(secret);
    // The sender's session is forgotten before and after sealing, so one call carries no session
    // state into the next.
    Tav::Auth::ForgetSession(sender);
    std::ostringstream os;
    Tav::Auth::SymCrypto::Message msg(sender, text);
    if (!msg.Write(os))
        Die("sealing a frame");
    Tav::Auth::ForgetSession(sender);
    return os.str();
}

}  // namespace TavFuzz
