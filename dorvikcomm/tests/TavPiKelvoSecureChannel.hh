// A connection secured by a real handshake, for the message tests: key pairs
// for a client and a daemon in a fresh temporary directory, each trusting the
// other, and a socketpair on which PeerAuthenticator::Authenticate (client,
// in a thread) and Accept (daemon) ran. Never reads or writes the real home
// directory: every path is passed explicitly.
#ifndef TAV_PI_KELVO_SECURE_CHANNEL_HH
#define TAV_PI_KELVO_SECURE_CHANNEL_HH

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "TavAuth.hh"

namespace TavTest {

// Construction runs the whole setup and handshake and throws std::runtime_error on any failure, so
// a constructed object always holds a connected, authenticated pair; the destructor undoes the
// setup.
class SecureChannel
{
public:
    SecureChannel()
    {
        // Falls back to /tmp when TMPDIR is unset; mkdtemp fills in the XXXXXX in place, so
        // pattern then names the created directory.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/dorvikcomm-keys-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp " + pattern);
        _dir = pattern;
        const std::string clientKey = _dir + "/client_key", daemonKey = _dir + "/daemon_key";
        namespace PK = Tav::Auth::PKCrypto;
        PK::PublicKey clientPub, daemonPub;
        if (!PK::GenerateKeyFiles(clientKey, "client@test") ||
            !PK::GenerateKeyFiles(daemonKey, "dorvikd@test") ||
            !PK::LoadPublicKey(clientKey, clientPub) || !PK::LoadPublicKey(daemonKey, daemonPub))
            throw std::runtime_error("key files in " + _dir);
        // Each side trusts only the other's public key: the client checks the daemon against
        // known_daemons, and the daemon checks the client against authorized_clients.
        WriteTrustFile(_dir + "/known_daemons", daemonPub.ToLine("dorvikd@test"));
        WriteTrustFile(_dir + "/authorized_clients", clientPub.ToLine("client@test"));

        // fds[0] becomes the client's end and fds[1] the daemon's end.
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        clientFd = fds[0];
        daemonFd = fds[1];

        bool clientOk = false;
        // Authenticate runs in its own thread because it and Accept each wait for the other's
        // frames, so both on one thread would block.
        std::thread client([&] {
            std::string peer;
            Tav::Auth::PeerAuthenticator auth(clientKey, _dir + "/known_daemons");
            clientOk = auth.Authenticate(clientFd, peer, clientSecret);
        });
        std::string peer;
        Tav::Auth::PeerAuthenticator auth(daemonKey, _dir + "/authorized_clients");
        bool daemonOk = auth.Accept(daemonFd, peer, daemonSecret);
        // The join must come before clientOk is read, because the thread writes clientOk and
        // clientSecret by reference.
        client.join();
        if (!clientOk || !daemonOk)
            throw std::runtime_error("handshake failed");
    }

    ~SecureChannel()
    {
        Tav::Auth::ForgetSession(clientSecret);
        Tav::Auth::ForgetSession(daemonSecret);
        close(clientFd);
        close(daemonFd);
        // The list matches the files the constructor creates, including the .pub files beside each
        // key; rmdir succeeds only once the directory is empty.
        for (const char* name : {"client_key", "client_key.pub", "daemon_key", "daemon_key.pub",
                                 "known_daemons", "authorized_clients"})
            unlink((_dir + "/" + name).c_str());
        rmdir(_dir.c_str());
    }

    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    int clientFd = -1;
    int daemonFd = -1;
    std::string clientSecret;
    std::string daemonSecret;

private:
    // Writes one key line and then sets mode 0600; a failed flush or chmod throws.
    static void WriteTrustFile(const std::string& path, const std::string& line)
    {
        std::ofstream out(path);
        out << line << "\n";
        if (!out.flush() || chmod(path.c_str(), 0600) != 0)
            throw std::runtime_error("trust file " + path);
    }

    std::string _dir;
};

}  // namespace TavTest

#endif
