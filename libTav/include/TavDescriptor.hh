// Tav::Descriptor: the owner of one operating-system file descriptor.
//
// The descriptor is closed (and the close logged at LOG_DEBUG) when the
// object is destroyed. Copies never share: a copy holds a dup() of the
// source. Detach hands the descriptor back to the caller unclosed.
// Every operation is one system call and reports success as bool; errno is
// left as the call set it. Descriptors at or above FD_SETSIZE are refused by
// the fd_set helpers, and ReadWouldBlock answers for them with poll().
//
// Not thread-safe: one thread uses an object at a time.
#ifndef TAV_DESCRIPTOR_HH
#define TAV_DESCRIPTOR_HH

#include <sys/select.h>

namespace Tav {

class Descriptor
{
public:
    Descriptor();
    // Adopts fd unchanged: no check, no log.
    Descriptor(int fd);
    // Holds dup() of the source's descriptor and logs the duplication,
    // also when the source is closed (then both numbers are -1).
    Descriptor(const Descriptor& d);
    Descriptor& operator=(const Descriptor& d);
    // Closes an open descriptor through Descriptor::Close.
    virtual ~Descriptor();

    // True only when close() succeeded; false and no log on a closed object.
    virtual bool Close();
    // Closes what is held, then stores fd when it is >= 0.
    virtual bool Attach(int fd);
    // Gives up ownership without closing; true when something was detached.
    virtual bool Detach();
    virtual bool SetNonBlocking();
    virtual bool SetBlocking();
    virtual operator int() const;
    // False, with the set untouched, when closed or fd >= FD_SETSIZE.
    virtual bool FdSet(fd_set& fdSet);
    virtual bool FdClr(fd_set& fdSet);
    virtual bool FdIsSet(fd_set& fdSet);
    // True when a read now would block: blocking descriptor with nothing
    // to read. False on a non-blocking or closed descriptor.
    virtual bool ReadWouldBlock();

protected:
    int _fd;
};

}  // namespace Tav

#endif
