// libTavAuth benchmark: one whole handshake (client and daemon, over a
// socketpair, the daemon in a thread) and sealing plus opening a 300-byte
// and a 1500-byte message. Plain std::chrono loops; prints the median and
// the mean per operation in microseconds.
//
// Usage: TavAuthBench [handshakes [messages]]   (defaults 300 and 20000)
#include <ftw.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TavAuth.hh"

namespace {

typedef std::chrono::steady_clock Clock;

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const char* what, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    printf("%-34s %8zu runs  median %9.2f us  mean %9.2f us\n", what, samples.size(),
           samples[samples.size() / 2], sum / samples.size());
}

int Remove(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

bool Handshakes(const std::string& dir, size_t n)
{
    const std::string client = dir + "/client", daemon = dir + "/daemon_key";
    if (!Tav::Auth::PKCrypto::GenerateKeyFiles(client, "bench") ||
        !Tav::Auth::PKCrypto::GenerateKeyFiles(daemon, "dorvikd"))
        return false;
    Tav::Auth::PKCrypto::PublicKey ck, dk;
    Tav::Auth::PKCrypto::LoadPublicKey(client, ck);
    Tav::Auth::PKCrypto::LoadPublicKey(daemon, dk);
    FILE* f = fopen((dir + "/known_daemons").c_str(), "w");
    fprintf(f, "%s\n", dk.ToLine("dorvikd").c_str());
    fclose(f);
    f = fopen((dir + "/authorized_clients").c_str(), "w");
    fprintf(f, "%s\n", ck.ToLine("bench").c_str());
    fclose(f);

    // The daemon takes each connection's descriptor from a pipe.
    int queue[2];
    if (pipe(queue) != 0)
        return false;
    std::thread d([&] {
        Tav::Auth::PeerAuthenticator a(daemon, dir + "/authorized_clients");
        int fd;
        while (read(queue[0], &fd, sizeof(fd)) == sizeof(fd) && fd >= 0) {
            std::string peer, secret;
            a.Accept(fd, peer, secret);
            close(fd);
        }
    });
    Tav::Auth::PeerAuthenticator c(client, dir + "/known_daemons");
    std::vector<double> samples;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        int s[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0)
            break;
        std::string peer, secret;
        Clock::time_point t0 = Clock::now();
        if (write(queue[1], &s[1], sizeof(s[1])) != sizeof(s[1]))
            break;
        ok = c.Authenticate(s[0], peer, secret);
        samples.push_back(Micros(Clock::now() - t0));
        close(s[0]);
    }
    int stop = -1;
    if (write(queue[1], &stop, sizeof(stop)) != sizeof(stop))
        ok = false;
    d.join();
    close(queue[0]);
    close(queue[1]);
    if (!ok || samples.empty())
        return false;
    Report("handshake (both sides, key files)", samples);
    return true;
}

bool Messages(size_t size, size_t n)
{
    const std::string a = std::string(1, '\x01') + std::string(32, 'a') + std::string(32, 'b');
    const std::string b = std::string(1, '\x01') + std::string(32, 'b') + std::string(32, 'a');
    const std::string text(size, 'm');
    std::vector<double> samples;
    std::stringstream ss;
    for (size_t i = 0; i < n; ++i) {
        ss.str(std::string());
        ss.clear();
        Clock::time_point t0 = Clock::now();
        Tav::Auth::SymCrypto::Message(a, text).Write(ss);
        Tav::Auth::SymCrypto::Message r(b, "");
        r.Read(ss);
        samples.push_back(Micros(Clock::now() - t0));
        if (r.Value().size() != size)
            return false;
    }
    Tav::Auth::ForgetSession(a);
    Tav::Auth::ForgetSession(b);
    char what[64];
    snprintf(what, sizeof(what), "seal + open, %zu bytes", size);
    Report(what, samples);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t handshakes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 300;
    size_t messages = argc > 2 ? strtoul(argv[2], nullptr, 10) : 20000;
    if (handshakes == 0 || messages == 0 || handshakes > 100000 || messages > 10000000) {
        fprintf(stderr, "usage: TavAuthBench [handshakes [messages]]\n");
        return 2;
    }
    char tmpl[] = "/tmp/tavauth-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    bool ok = Handshakes(tmpl, handshakes) && Messages(300, messages) && Messages(1500, messages);
    nftw(tmpl, Remove, 16, FTW_DEPTH | FTW_PHYS);
    if (!ok) {
        fprintf(stderr, "TavAuthBench: an operation failed\n");
        return 1;
    }
    return 0;
}
