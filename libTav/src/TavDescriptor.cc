// Tav::Descriptor: one owned descriptor. Logging happens after the system
// call, so errno is saved around it and callers still see the call's value.
#include "TavDescriptor.hh"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "TavSysLogger.hh"
#include "TavSvnTag.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavDescriptor.cc 9159 $");

namespace Tav {

namespace {

// Keeps errno across a log call, which may write to standard error.
class ErrnoKeeper
{
  public:
    ErrnoKeeper() : _saved(errno) {}
    ~ErrnoKeeper() { errno = _saved; }

  private:
    int _saved;
};

}  // namespace

Descriptor::Descriptor() : _fd(-1) {}

Descriptor::Descriptor(int fd) : _fd(fd) {}

Descriptor::Descriptor(const Descriptor& d) : _fd(dup(d._fd))
{
    ErrnoKeeper keeper;
    SYSLOGGER_LOG(LOG_DEBUG, "descriptor %d duped from %d", _fd, d._fd);
}

Descriptor& Descriptor::operator=(const Descriptor& d)
{
    if (this == &d) {
        return *this;
    }
    if (_fd >= 0) {
        Close();
    }
    if (d._fd >= 0) {
        _fd = dup(d._fd);
        ErrnoKeeper keeper;
        SYSLOGGER_LOG(LOG_DEBUG, "descriptor %d duped from %d", _fd, d._fd);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (_fd >= 0) {
        Descriptor::Close();
    }
}

bool Descriptor::Close()
{
    if (_fd < 0) {
        return false;
    }
    if (close(_fd) != 0) {
        ErrnoKeeper keeper;
        SYSLOGGER_LOG(LOG_ERR, "Failed to close descriptor %d", _fd);
        return false;
    }
    {
        ErrnoKeeper keeper;
        SYSLOGGER_LOG(LOG_DEBUG, "Closed descriptor %d", _fd);
    }
    _fd = -1;
    return true;
}

bool Descriptor::Attach(int fd)
{
    if (_fd >= 0) {
        Close();
    }
    if (fd < 0) {
        return false;
    }
    _fd = fd;
    return true;
}

bool Descriptor::Detach()
{
    if (_fd < 0) {
        return false;
    }
    _fd = -1;
    return true;
}

bool Descriptor::SetNonBlocking()
{
    if (_fd < 0) {
        return false;
    }
    int flags = fcntl(_fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    return fcntl(_fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Descriptor::SetBlocking()
{
    if (_fd < 0) {
        return false;
    }
    int flags = fcntl(_fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    return fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Descriptor::operator int() const
{
    return _fd;
}

// An fd_set holds only descriptors below FD_SETSIZE; FD_SET and friends do
// not check, so larger numbers would write past the set.
bool Descriptor::FdSet(fd_set& fdSet)
{
    if (_fd < 0 || _fd >= FD_SETSIZE) {
        return false;
    }
    FD_SET(_fd, &fdSet);
    return true;
}

bool Descriptor::FdClr(fd_set& fdSet)
{
    if (_fd < 0 || _fd >= FD_SETSIZE) {
        return false;
    }
    FD_CLR(_fd, &fdSet);
    return true;
}

bool Descriptor::FdIsSet(fd_set& fdSet)
{
    if (_fd < 0 || _fd >= FD_SETSIZE) {
        return false;
    }
    return FD_ISSET(_fd, &fdSet);
}

bool Descriptor::ReadWouldBlock()
{
    // A failed query (closed descriptor) returns -1, which has the
    // O_NONBLOCK bit set as well: no read can block then either.
    int flags = fcntl(_fd, F_GETFL);
    if (flags & O_NONBLOCK) {
        return false;
    }
    if (_fd >= FD_SETSIZE) {
        struct pollfd pfd;
        pfd.fd = _fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        return poll(&pfd, 1, 0) == 0;
    }
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(_fd, &readSet);
    struct timeval timeout;
    timeout.tv_sec = 0;
    timeout.tv_usec = 0;
    return select(_fd + 1, &readSet, nullptr, nullptr, &timeout) == 0;
}

}  // namespace Tav
