// Helpers shared by the message tests: a process that proves a call makes no
// descriptor I/O, JSON text parsing, key objects, and UDP sockets on
// 127.0.0.1.
#ifndef TAV_PI_KELVO_TEST_SUPPORT_HH
#define TAV_PI_KELVO_TEST_SUPPORT_HH

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <json/json.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace TavTest {

inline Json::Value ParseJsonText(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value, true))
        throw std::runtime_error("test text is not JSON: " + text);
    return value;
}

// A key object of the key exchange: {"name": name, "key": key}.
inline Json::Value KeyObject(const std::string& name, const std::string& key)
{
    Json::Value obj;
    obj["name"] = name;
    obj["key"] = key;
    return obj;
}

enum class IoVerdict { e_noIo, e_madeIo, e_wrongResult, e_unsupported };

// Runs body in a child process in which every descriptor read, write, send,
// receive and wait kills the process (seccomp). e_noIo when body returned
// true without any such call, e_madeIo when one was attempted.
inline IoVerdict RunWithoutDescriptorIo(const std::function<bool()>& body)
{
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#else
    const unsigned arch = AUDIT_ARCH_AARCH64;
#endif
    pid_t pid = fork();
    if (pid < 0)
        return IoVerdict::e_unsupported;
    if (pid == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 13, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 12, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_readv, 11, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 10, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 9, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 8, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvfrom, 7, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 6, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmsg, 5, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendmsg, 4, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pselect6, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                  filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return IoVerdict::e_unsupported;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        return IoVerdict::e_madeIo;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return IoVerdict::e_noIo;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return IoVerdict::e_unsupported;
    return IoVerdict::e_wrongResult;
#else
    (void)body;
    return IoVerdict::e_unsupported;
#endif
}

// A UDP socket bound to 127.0.0.1 on a port the system picks, with a receive
// time limit so that a lost datagram fails a test instead of hanging it.
class LoopbackUdp
{
public:
    LoopbackUdp()
    {
        _fd = socket(PF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (_fd < 0)
            throw std::runtime_error("socket");
        _addr.sin_family = AF_INET;
        _addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _addr.sin_port = 0;
        socklen_t len = sizeof _addr;
        struct timeval limit = {5, 0};
        if (bind(_fd, reinterpret_cast<sockaddr*>(&_addr), sizeof _addr) != 0 ||
            getsockname(_fd, reinterpret_cast<sockaddr*>(&_addr), &len) != 0 ||
            setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
            throw std::runtime_error("bind");
    }
    ~LoopbackUdp() { close(_fd); }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    int Fd() const { return _fd; }
    const struct sockaddr* Addr() const { return reinterpret_cast<const sockaddr*>(&_addr); }
    socklen_t AddrLen() const { return sizeof _addr; }
    uint16_t Port() const { return ntohs(_addr.sin_port); }

    // Sends the bytes as they stand, as one datagram, to other.
    bool SendRaw(const std::string& bytes, const LoopbackUdp& other) const
    {
        ssize_t n = sendto(_fd, bytes.data(), bytes.size(), 0, other.Addr(), other.AddrLen());
        return n == static_cast<ssize_t>(bytes.size());
    }
    // The payload of the next datagram, or "<error>".
    std::string RecvRaw() const
    {
        std::string buf(65536, '\0');
        ssize_t n = recv(_fd, &buf[0], buf.size(), 0);
        if (n < 0)
            return "<error>";
        buf.resize(n);
        return buf;
    }

private:
    int _fd;
    struct sockaddr_in _addr = {};
};

}  // namespace TavTest

#endif
