// Tav::Writable: a value that writes itself, in the library's byte encoding,
// to a stream, a descriptor or a FILE*. Interface only; no state.
#ifndef TAV_WRITABLE_HH
#define TAV_WRITABLE_HH

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace Tav {

class __attribute__((visibility("default"))) Writable
{
public:
    virtual ~Writable() {}
    virtual std::ostream& Write(std::ostream& os) const = 0;
    virtual ssize_t Write(int fd) const = 0;
    virtual size_t Write(FILE* f) const = 0;
    // The number of bytes that Write produces.
    virtual uint32_t StreamedLength() const = 0;
};

}  // namespace Tav

#endif
