// dorvikwatch-sender: seals texts as multicast announcements, the way the
// daemon does, for the watcher's end-to-end tests and its benchmark.
//
//   dorvikwatch-sender [-K base64key | -k rawkeyfile | -r] [-n count] [-i usec]
//                      [-R] [-P size] group text...
//   dorvikwatch-sender -H seconds group
//
// The key is given as Base64 text (-K) or as a file holding the raw key bytes
// (-k), such as the daemon's group_key file in its state directory.
// Each text is sealed with SymCrypto::Message under the group key and sent to
// group ("address:port") count times, one every usec microseconds. -r seals under
// a fresh random group key instead (one the watcher cannot hold). -R sends
// every sealed frame twice, byte for byte, to show replays. -P turns each
// text into a JSON document padded to about size bytes, carrying its number
// ({"bench":N,"pad":"..."}), for load tests. -H holds the group's port
// without SO_REUSEPORT for the given time, so that nobody else can bind it;
// it prints "holding" once the port is taken.
//
// Every run is bounded: at most 10^7 datagrams, at most 600 s of holding.
// Multicast must only be sent inside a private network namespace.

#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "TavIpv4Address.hh"
#include "TavSocket.hh"
#include "TavSymCryptoMessage.hh"

namespace {

const unsigned long kMaxDatagrams = 10000000;
const unsigned long kMaxHoldSeconds = 600;

void Usage(const char* program)
{
    std::cerr << "usage: " << program
              << " [-K base64key | -k rawkeyfile | -r] [-n count] [-i usec] [-R] [-P size]"
                 " group text...\n"
              << "       " << program << " -H seconds group\n";
}

bool ParseGroup(const std::string& text, Tav::Ipv4Address& address, uint16_t& port)
{
    std::string::size_type colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    address = Tav::Ipv4Address(text.substr(0, colon));
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text.c_str() + colon + 1, &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() + colon + 1 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return address.Raw() != INADDR_NONE;
}

std::string DecodeBase64(const std::string& text)
{
    std::string bytes;
    CryptoPP::StringSource source(text, true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(bytes)));
    return bytes;
}

bool ReadFile(const std::string& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    contents = text.str();
    return true;
}

// Sleeps until the given datagram's slot of a fixed schedule, so that the
// rate holds however long each send took; a sender that is behind does not
// sleep at all.
void PauseUntilSlot(const struct timespec& start, unsigned long periodUsec, unsigned long slot)
{
    if (periodUsec == 0) {
        return;
    }
    unsigned long long ns = static_cast<unsigned long long>(periodUsec) * 1000ULL * slot;
    struct timespec due;
    due.tv_sec = start.tv_sec + static_cast<time_t>(ns / 1000000000ULL);
    due.tv_nsec = start.tv_nsec + static_cast<long>(ns % 1000000000ULL);
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// One frame sealed under key, as the bytes a receiver would see: sealed
// into a loopback socket pair of our own and read back.
bool SealFrame(Tav::Auth::SymCrypto::Message& message, std::string& frame)
{
    Tav::Socket capture;
    Tav::Socket out;
    if (!capture.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP) ||
        !capture.Bind(Tav::Ipv4Address("127.0.0.1"), 0) ||
        !out.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        return false;
    }
    Tav::Ipv4Address captureAddr;
    uint16_t capturePort = 0;
    if (!capture.Getsockname(captureAddr, capturePort)) {
        return false;
    }
    if (message.SendTo(out, 0, captureAddr, capturePort) < 1) {
        return false;
    }
    Tav::Ipv4Address from;
    uint16_t fromPort = 0;
    return capture.RecvFrom(frame, 0, from, fromPort) > 0;
}

int Hold(const Tav::Ipv4Address& group, uint16_t port, unsigned long seconds)
{
    Tav::Socket holder;
    if (!holder.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP) || !holder.Bind(group, port)) {
        std::cerr << "cannot hold " << group << ":" << port << ": " << strerror(errno) << "\n";
        return 1;
    }
    std::cout << "holding" << std::endl;
    sleep(static_cast<unsigned int>(seconds));
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string key;
    bool haveKey = false;
    unsigned long count = 1;
    unsigned long pauseUsec = 0;
    unsigned long padTo = 0;
    unsigned long holdSeconds = 0;
    bool replay = false;
    int opt;
    while ((opt = getopt(argc, argv, "K:k:rn:i:RP:H:")) != -1) {
        switch (opt) {
            case 'K':
                key = DecodeBase64(optarg);
                haveKey = true;
                break;
            case 'k':
                if (!ReadFile(optarg, key)) {
                    std::cerr << "cannot read " << optarg << "\n";
                    return 1;
                }
                haveKey = true;
                break;
            case 'r':
                key = Tav::Auth::NewGroupKey();
                haveKey = true;
                break;
            case 'n':
                count = strtoul(optarg, nullptr, 10);
                break;
            case 'i':
                pauseUsec = strtoul(optarg, nullptr, 10);
                break;
            case 'R':
                replay = true;
                break;
            case 'P':
                padTo = strtoul(optarg, nullptr, 10);
                break;
            case 'H':
                holdSeconds = strtoul(optarg, nullptr, 10);
                break;
            default:
                Usage(argv[0]);
                return 2;
        }
    }
    Tav::Ipv4Address group;
    uint16_t port = 0;
    if (optind >= argc || !ParseGroup(argv[optind], group, port)) {
        Usage(argv[0]);
        return 2;
    }
    ++optind;
    if (holdSeconds > 0) {
        return Hold(group, port, std::min(holdSeconds, kMaxHoldSeconds));
    }
    std::vector<std::string> texts(argv + optind, argv + argc);
    if (!haveKey || key.empty() || texts.empty() || count == 0 ||
        count * texts.size() > kMaxDatagrams) {
        Usage(argv[0]);
        return 2;
    }

    Tav::Socket socket;
    if (!socket.Open(PF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        std::cerr << "cannot open socket: " << strerror(errno) << "\n";
        return 1;
    }
    unsigned long sent = 0;
    unsigned long failed = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned long i = 0; i < count; ++i) {
        for (const std::string& text : texts) {
            std::string plain = text;
            if (padTo > 0) {
                std::string head = "{\"bench\":" + std::to_string(sent) + ",\"pad\":\"";
                std::string pad(padTo > head.size() + 2 ? padTo - head.size() - 2 : 0, 'x');
                plain = head + pad + "\"}";
            }
            Tav::Auth::SymCrypto::Message message(key, plain);
            if (replay) {
                std::string frame;
                if (!SealFrame(message, frame)) {
                    std::cerr << "cannot seal a frame\n";
                    return 1;
                }
                for (int copy = 0; copy < 2; ++copy) {
                    if (socket.SendTo(frame, 0, group, port) < 1) {
                        ++failed;
                    }
                }
            } else if (message.SendTo(socket, 0, group, port) < 1) {
                ++failed;
            }
            ++sent;
            PauseUntilSlot(start, pauseUsec, sent);
        }
    }
    if (failed > 0) {
        std::cerr << failed << " of " << sent << " sends failed\n";
        return 1;
    }
    return 0;
}
