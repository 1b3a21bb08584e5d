// Writes the binary seeds of the fuzz targets into the corpus directory
// given as the only argument (fuzz/corpus): sound stream frames and
// datagrams under the targets' fixed keys, and handshake inputs recorded
// from a real handshake, a private key file as tavauth keygen writes it.
// The text seeds (JSON documents, key lines,
// command lines, addresses) are kept by hand.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TavAuth.hh"
#include "TavFuzzSupport.hh"
#include "TavSocket.hh"

namespace {

// Corpus directory from argv[1], set in main before any Put; each fuzz target gets its own
// subdirectory under it.
std::string g_root;

// The mkdir result is ignored, so an existing target directory is fine. A directory that cannot be
// made, or a file that cannot be opened or written, shows up as a failed flush and ends the
// program through Die with the file's path.
void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    const std::string dir = g_root + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    if (!out.flush())
        TavFuzz::Die((dir + "/" + name).c_str());
}

// Encrypts each text as one SymCrypto message under the swapped form of the fixed stream secret
// and joins the messages in order, so the stream target can read them back with the fixed secret.
// The session is forgotten before and after, so each seed starts from the same session state
// whatever was written earlier.
std::string Frames(const std::vector<std::string>& texts)
{
    const std::string secret = TavFuzz::FixedStreamSecret();
    const std::string sender = TavFuzz::Swapped(secret);
    Tav::Auth::ForgetSession(sender);
    std::ostringstream os;
    for (const std::string& t : texts) Tav::Auth::SymCrypto::Message(sender, t).Write(os);
    Tav::Auth::ForgetSession(sender);
    return os.str();
}

// Sends the message over two real loopback UDP sockets and takes the datagram back with plain
// recv, so the seed is the exact payload that went over the wire under the fixed group key.
std::string Datagram(const std::string& text)
{
    struct sockaddr_in to, from;
    Tav::Socket receiver, sender;
    receiver.Attach(TavFuzz::LoopbackUdpSocket(to));
    sender.Attach(TavFuzz::LoopbackUdpSocket(from));
    Tav::Auth::SymCrypto::Message msg(TavFuzz::FixedGroupKey(), text);
    // to.sin_port is in network order, and ntohs turns it into the host order that SendTo is given
    // here.
    if (msg.SendTo(sender, 0, Tav::Ipv4Address(to.sin_addr.s_addr), ntohs(to.sin_port)) < 0)
        TavFuzz::Die("SendTo");
    // A datagram longer than 2048 bytes would be cut short by recv; the largest seed text below is
    // 1420 bytes.
    std::string buf(2048, '\0');
    ssize_t n = recv(receiver, &buf[0], buf.size(), 0);
    if (n < 0)
        TavFuzz::Die("recv");
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// The four frames of one real handshake, as the relay sees them.
std::vector<std::string> RecordHandshake()
{
    const TavFuzz::HandshakeKeys& keys = TavFuzz::Keys();
    // c joins the client to the relay and d joins the daemon to the relay; the main thread holds
    // c[1] and d[1] and copies each message across, keeping a copy of it.
    int c[2], d[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, c) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, d) != 0)
        TavFuzz::Die("socketpair");
    std::string s1, s2, p1, p2;
    std::thread client([&] {
        Tav::Auth::PeerAuthenticator(keys.clientKey, keys.knownDaemons).Authenticate(c[0], p1, s1);
    });
    std::thread daemon([&] {
        Tav::Auth::PeerAuthenticator(keys.daemonKey, keys.authorizedClients).Accept(d[0], p2, s2);
    });
    // Expected sizes of the four messages in order. If a size is wrong, ReadExact waits until its
    // 5000 limit or the relay falls out of step, and the program dies with "relay".
    const size_t len[4] = {42, 158, 122, 28};
    std::vector<std::string> frames;
    for (int i = 0; i < 4; ++i) {
        // Even steps go from the client to the daemon, odd steps from the daemon to the client.
        int from = i % 2 == 0 ? c[1] : d[1];
        int to = i % 2 == 0 ? d[1] : c[1];
        std::string f(len[i], '\0');
        if (!TavFuzz::ReadExact(from, &f[0], f.size(), 5000) ||
            !TavFuzz::WriteAll(to, f.data(), f.size()))
            TavFuzz::Die("relay");
        frames.push_back(f);
    }
    client.join();
    daemon.join();
    // The descriptors are closed only after both threads have joined, so no thread is still using
    // one.
    for (int fd : {c[0], c[1], d[0], d[1]}) close(fd);
    // An empty session result on either side means the handshake did not complete, so the recorded
    // frames would not be usable seeds.
    if (s1.empty() || s2.empty())
        TavFuzz::Die("the recorded handshake failed");
    return frames;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 1;
    }
    g_root = argv[1];

    const std::string status = "{\"type\":\"status\"}\n";
    Put("TavFuzzSymCryptoStream", "empty-text", Frames({""}));
    Put("TavFuzzSymCryptoStream", "status-request", Frames({status}));
    Put("TavFuzzSymCryptoStream", "two-frames", Frames({status, "{\"mcastKey\":\"AAAA\"}\n"}));
    // Keeps only the first 53 + 40 bytes of the two-frame stream, so the seed stops partway
    // through the stream.
    Put("TavFuzzSymCryptoStream", "frame-and-half", Frames({"x", "second"}).substr(0, 53 + 40));
    Put("TavFuzzSymCryptoStream", "long-text", Frames({std::string(1500, 'a')}));

    Put("TavFuzzSymCryptoDatagram", "announcement",
        Datagram("{\"garageDoorStatus\":{},\"location\":{\"latitude\":1.5,\"longitude\":2},"
                 "\"time\":\"now\"}\n"));
    Put("TavFuzzSymCryptoDatagram", "empty-text", Datagram(""));
    Put("TavFuzzSymCryptoDatagram", "largest", Datagram(std::string(1420, 'z')));

    // The key file seed is the client key file copied byte for byte.
    std::ifstream keyFile(TavFuzz::Keys().clientKey);
    std::ostringstream pem;
    pem << keyFile.rdbuf();
    Put("TavFuzzPrivateKeyFile", "tavauth-keygen", pem.str());

    // f[0] to f[3] are m1 to m4 in the order they crossed the relay; the leading byte of each
    // handshake seed picks the mode, 0 to 3.
    const std::vector<std::string> f = RecordHandshake();
    // Replace a frame with a recorded one (it fails: other ephemeral keys),
    // or overlay zero bytes (the genuine frame passes).
    Put("TavFuzzHandshakeClient", "recorded-m2", std::string(1, '\0') + f[1]);
    Put("TavFuzzHandshakeClient", "recorded-m4", std::string(1, '\1') + f[3]);
    Put("TavFuzzHandshakeClient", "genuine-m2", std::string(1, '\2') + std::string(158, '\0'));
    Put("TavFuzzHandshakeClient", "genuine-m4", std::string(1, '\3') + std::string(28, '\0'));
    // One zero byte longer than the 158-byte m2, so the overlay mode is given an extra byte after
    // the message.
    Put("TavFuzzHandshakeClient", "m2-trailing-byte",
        std::string(1, '\2') + std::string(159, '\0'));
    Put("TavFuzzHandshakeDaemon", "recorded-m1", std::string(1, '\0') + f[0]);
    Put("TavFuzzHandshakeDaemon", "recorded-m3", std::string(1, '\1') + f[2]);
    Put("TavFuzzHandshakeDaemon", "genuine-m1", std::string(1, '\2') + std::string(42, '\0'));
    Put("TavFuzzHandshakeDaemon", "genuine-m3", std::string(1, '\3') + std::string(122, '\0'));
    // Same overlay mode as genuine-m1, but made of ten zero bytes followed by the recorded m1 from
    // byte 10 on.
    Put("TavFuzzHandshakeDaemon", "m1-zero-point",
        std::string(1, '\2') + std::string(10, '\0') + f[0].substr(10));
    return 0;
}
