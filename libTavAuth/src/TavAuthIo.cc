// Descriptor I/O under a deadline, key-file checks and the host interface
// binding of libTavAuth. No Crypto++ here: this unit stays cheap to build.
#include "TavAuthInternal.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "TavAuthHostInterface.hh"
#include "TavIO.hh"

#ifndef MSG_NOSIGNAL
// Where the platform has no MSG_NOSIGNAL the flag becomes 0, so SendAll's flag expression still
// compiles and send runs with MSG_DONTWAIT alone.
#define MSG_NOSIGNAL 0
#endif

namespace {

// Every entry of the host interface is bound when the library is loaded,
// not at its first call: a program that fails to export one of them (it
// was linked without tav_link_auth) stops at start with the dynamic
// linker's message naming the symbol, instead of in the middle of a
// handshake.
__attribute__((used)) const void* const g_hostInterface[] = {TAVAUTH_HOST_FUNCTIONS};

// Indexed by the numeric value of Reason, so the order here must match the enum's declaration
// exactly; adding a Reason without a word here makes ReasonWord return "?".
const char* const g_reasonWords[] = {
    "ok",
    "timeout",
    "eof",
    "bad_header",
    "bad_length",
    "bad_point",
    "decrypt_failed",
    "unknown_daemon_key",
    "peer_name_mismatch",
    "bad_signature",
    "client_not_authorized",
    "rejected_by_daemon",
    "key_file_perms",
    "key_file_format",
    "trust_file_perms",
    "replay",
    "bad_key",
    "io_error",
    "internal_error",
};

// Turns an errno value into text for a log detail, falling back to the number when no text is
// available.
std::string ErrnoText(int err)
{
    char buf[128];
    // GNU and XSI strerror_r differ; strerror is fine for the few codes
    // that reach a log line, but keep it reentrant where the platform can.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(err, buf, sizeof(buf));
#else
    // The XSI form returns nonzero when it cannot describe the code; an unknown code 9999 then
    // reads "error 9999".
    if (strerror_r(err, buf, sizeof(buf)) != 0)
        return "error " + std::to_string(err);
    return buf;
#endif
}

// Keeps the permission, setuid, setgid and sticky bits only, as four octal digits: a st_mode of
// 0100644 prints "0644".
std::string Octal(mode_t mode)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// recv fails with ENOTSOCK on a pipe or file, so read takes over and the same framing code serves
// sockets and other descriptors.
ssize_t RecvSome(int fd, void* buf, size_t len)
{
    ssize_t n = recv(fd, buf, len, 0);
    if (n < 0 && errno == ENOTSOCK)
        n = read(fd, buf, len);
    return n;
}

// The directory of path, canonical; false when it cannot be resolved.
bool CanonicalDirectory(const std::string& path, std::string& dir)
{
    std::string d;
    // "key" gives ".", "/id" gives "/", "a/b/id" gives "a/b".
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        d = ".";
    else if (slash == 0)
        d = "/";
    else
        d = path.substr(0, slash);
    // realpath resolves symbolic links and "..", so CheckDirectories compares canonical prefixes;
    // a missing directory fails here with ENOENT, which ReadCheckedFile may treat as a missing
    // trust file.
    char* real = realpath(d.c_str(), nullptr);
    if (real == nullptr)
        return false;
    dir = real;
    free(real);
    return true;
}

// A directory passes when owned by euid or root and without group or other write bits: mode 0775
// fails because 0775 & 022 is 020.
bool CheckOneDirectory(const std::string& dir, std::string& detail)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        detail = "directory " + dir + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        detail = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        detail = "directory " + dir + " is owned by uid " + std::to_string(st.st_uid);
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        detail = "directory " + dir + " has mode " + Octal(st.st_mode) +
                 ", writable by group or others";
        return false;
    }
    return true;
}

// Owner euid or root, not group or world writable: the OpenSSH StrictModes
// rule for every directory from the file's (dir, canonical) up to the home
// directory; only dir itself when it lies outside the home directory (the
// daemon's state directory).
bool CheckDirectories(const std::string& dir, std::string& detail)
{
    std::string home;
    std::string realHome;
    if (Tav::Auth::Internal::HomeDirectory(home)) {
        char* real = realpath(home.c_str(), nullptr);
        if (real != nullptr) {
            realHome = real;
            free(real);
        }
    }
    // The trailing "/" keeps a home of /home/al from claiming /home/alice; a home of "/" or an
    // unknown home turns the walk off, so only dir itself is checked.
    bool underHome = !realHome.empty() && realHome != "/" &&
                     (dir == realHome || dir.compare(0, realHome.size() + 1, realHome + "/") == 0);
    std::string d = dir;
    for (;;) {
        if (!CheckOneDirectory(d, detail))
            return false;
        // The walk stops at home itself, so home is checked but its parents are not.
        if (!underHome || d == realHome)
            return true;
        std::string::size_type slash = d.rfind('/');
        // On a canonical path "/home" the slash is at 0 and the parent becomes "/";
        // "/home/al/.tavauth" becomes "/home/al".
        d = slash == 0 ? "/" : d.substr(0, slash);
    }
}

}  // namespace

namespace Tav {
namespace Auth {
namespace Internal {

const char* ReasonWord(Reason r)
{
    size_t i = static_cast<size_t>(r);
    return i < sizeof(g_reasonWords) / sizeof(g_reasonWords[0]) ? g_reasonWords[i] : "?";
}

void Deadline::Start(int seconds)
{
    // Restarting measures from now; RecvExact relies on this to start the clock at a frame's first
    // byte.
    _limited = true;
    _end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

int Deadline::PollMs() const
{
    if (!_limited)
        return -1;
    // steady_clock does not move with wall-clock changes, so setting the system time cannot
    // shorten or stretch a deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    _end - std::chrono::steady_clock::now())
                    .count();
    // An expired deadline gives 0 so poll returns at once and the caller reports timeout rather
    // than blocking.
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Reason RecvExact(int fd, void* buf, size_t len, Deadline& deadline, bool* started)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    if (started != nullptr)
        *started = false;
    if (fd < 0) {
        // poll() would skip it and wait out the deadline.
        errno = EBADF;
        return Reason::io_error;
    }
    // Each pass waits for readability under the remaining time, then takes whatever part of the
    // rest has arrived.
    while (got < len) {
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        int r = poll(&pfd, 1, deadline.PollMs());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Reason::io_error;
        }
        // poll returns 0 only when a limited deadline runs out; with -1 it waits indefinitely.
        if (r == 0)
            return Reason::timeout;
        // Readiness can be spurious on a non-blocking descriptor, so EAGAIN below just loops back
        // into poll.
        ssize_t n = RecvSome(fd, p + got, len - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return errno == ECONNRESET ? Reason::eof : Reason::io_error;
        }
        if (n == 0)
            return Reason::eof;
        // With an unlimited deadline an idle connection may wait between frames as long as it
        // likes, but once a frame starts the rest must arrive within kDeadlineSeconds.
        if (!deadline.Limited())
            deadline.Start(kDeadlineSeconds);
        if (started != nullptr)
            *started = true;
        got += static_cast<size_t>(n);
    }
    return Reason::ok;
}

Reason SendAll(int fd, const void* buf, size_t len, const Deadline& deadline)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t sent = 0;
    // The first ENOTSOCK switches to write for every remaining chunk, so send is tried only once
    // on a non-socket.
    bool socket = true;
    while (sent < len) {
        ssize_t n;
        if (socket) {
            // MSG_DONTWAIT keeps even a blocking socket from sleeping inside send; a full buffer
            // is instead waited out in poll under the deadline.
            n = send(fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            n = write(fd, p + sent, len - sent);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd pfd;
                pfd.fd = fd;
                pfd.events = POLLOUT;
                pfd.revents = 0;
                int r = poll(&pfd, 1, deadline.PollMs());
                // An interrupted poll falls through to continue and retries the send.
                if (r < 0 && errno != EINTR)
                    return Reason::io_error;
                if (r == 0)
                    return Reason::timeout;
                continue;
            }
            // A peer that closed or reset the connection is reported as eof, like RecvExact does.
            return (errno == EPIPE || errno == ECONNRESET) ? Reason::eof : Reason::io_error;
        }
        sent += static_cast<size_t>(n);
    }
    return Reason::ok;
}

// Peeks one byte without blocking or consuming it; ReadFrame uses a true result to reject bytes
// sent beyond a complete frame. On a non-socket recv fails and the answer is false.
bool InputPending(int fd)
{
    uint8_t b;
    ssize_t n;
    do {
        n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

std::string PeerText(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    memset(&ss, 0, sizeof(ss));
    // Fails on a non-socket or an unconnected socket, which the log then shows as "-".
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0)
        return "-";
    if (ss.ss_family == AF_INET) {
        const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(&ss);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) == nullptr)
            return "-";
        return std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
    }
    if (ss.ss_family == AF_UNIX)
        return "local";
    return "-";
}

uint16_t DecodeU16(const uint8_t* p)
{
    // The two bytes go through the program's own Tav::IO stream decoding, so field byte order
    // matches what Tav::IO::Write put on the wire.
    std::istringstream is(std::string(reinterpret_cast<const char*>(p), 2));
    uint16_t v = 0;
    Tav::IO::Read(is, v);
    return v;
}

uint32_t DecodeU32(const uint8_t* p)
{
    std::istringstream is(std::string(reinterpret_cast<const char*>(p), 4));
    uint32_t v = 0;
    Tav::IO::Read(is, v);
    return v;
}

bool HomeDirectory(std::string& home)
{
    // sysconf may return -1 when no limit is known; anything under 1024 is replaced by 16384.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    for (;;) {
        struct passwd pw;
        struct passwd* result = nullptr;
        int err = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result);
        // ERANGE doubles the buffer, 16384 to 32768 and so on; once it reaches 1 MiB a further
        // ERANGE falls through and the home is reported unknown.
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A relative or empty pw_dir is refused, so every path built on it is absolute.
        if (err != 0 || result == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
            return false;
        home = pw.pw_dir;
        return true;
    }
}

std::string DefaultPath(const char* name)
{
    std::string home;
    if (!HomeDirectory(home))
        return std::string();
    // "/home/al/" becomes "/home/al", giving "/home/al/.tavauth/id_rsa"; a home of "/" gives
    // "/.tavauth/<name>" without a doubled slash.
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? std::string() : home) + "/.tavauth/" + name;
}

Reason ReadCheckedFile(const std::string& path, FileKind kind, std::string& content,
                       std::string& detail, bool* missing)
{
    const bool secret = kind == FileKind::PrivateKey;
    const Reason perms = secret ? Reason::key_file_perms : Reason::trust_file_perms;
    const size_t limit = secret ? kMaxPrivateKeyFile : kMaxKeysFile;
    content.clear();
    if (missing != nullptr)
        *missing = false;
    // DefaultPath returns empty when the home is unknown, which lands here.
    if (path.empty()) {
        detail = "no file name (home directory unknown)";
        return perms;
    }

    std::string dir;
    // A missing trust directory counts as an empty trust file only when the caller asked to be
    // told through missing; a private key or a caller without missing gets a failure.
    if (!CanonicalDirectory(path, dir)) {
        int err = errno;
        if (!secret && err == ENOENT && missing != nullptr) {
            *missing = true;
            return Reason::ok;
        }
        detail = path + ": directory: " + ErrnoText(err);
        return perms;
    }
    // Directories are checked before the file is opened, so a file in a writable directory is
    // refused without being read.
    if (!CheckDirectories(dir, detail))
        return perms;

    // O_NONBLOCK: a FIFO planted in place of the file must not hang us; it
    // is refused by the regular-file check below.
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        if (!secret && err == ENOENT && missing != nullptr) {
            *missing = true;
            return Reason::ok;
        }
        // O_NOFOLLOW on a symbolic link: ELOOP on Linux, EMLINK on FreeBSD.
        if (err == ELOOP || err == EMLINK)
            detail = path + " is a symbolic link";
        else
            detail = path + ": " + ErrnoText(err);
        return perms;
    }

    Reason result = Reason::ok;
    struct stat st;
    // Checks run on the opened descriptor, so they describe the very file read below, whatever the
    // path names afterwards.
    if (fstat(fd, &st) != 0) {
        detail = path + ": " + ErrnoText(errno);
        result = perms;
    } else if (!S_ISREG(st.st_mode)) {
        detail = path + " is not a regular file";
        result = perms;
    } else if (secret ? st.st_uid != geteuid() : (st.st_uid != geteuid() && st.st_uid != 0)) {
        detail = path + " is owned by uid " + std::to_string(st.st_uid);
        result = perms;
    } else if ((st.st_mode & (secret ? 077 : 022)) != 0) {
        detail = path + " has mode " + Octal(st.st_mode) +
                 (secret ? ", open to group or others" : ", writable by group or others");
        result = perms;
    } else if (static_cast<unsigned long long>(st.st_size) > limit) {
        detail = path + " is over " + std::to_string(limit) + " bytes";
        result = Reason::key_file_format;
    } else {
        // Read one byte more than allowed to notice a file that grew.
        content.resize(limit + 1);
        size_t got = 0;
        while (got < content.size()) {
            ssize_t n = read(fd, &content[got], content.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                detail = path + ": " + ErrnoText(errno);
                result = perms;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A trust file that grew to 65537 bytes after fstat reads all 65537 and is refused here.
        if (result == Reason::ok && got > limit) {
            detail = path + " is over " + std::to_string(limit) + " bytes";
            result = Reason::key_file_format;
        }
        if (result == Reason::ok) {
            content.resize(got);
        } else {
            // Partial key bytes are overwritten before the buffer is emptied.
            Wipe(content);
            content.clear();
        }
    }
    // errno is kept across close so the caller still sees the errno of the failing step.
    int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

}  // namespace Internal
}  // namespace Auth
}  // namespace Tav
