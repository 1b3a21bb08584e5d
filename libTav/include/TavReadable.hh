// Tav::Readable: a value that reads itself, in the library's byte encoding,
// from a stream, a descriptor or a FILE*. Interface only; no state.
#ifndef TAV_READABLE_HH
#define TAV_READABLE_HH

#include <sys/types.h>

#include <cstdio>
#include <istream>

namespace Tav {

class __attribute__((visibility("default"))) Readable
{
public:
    virtual ~Readable() {}
    virtual std::istream& Read(std::istream& is) = 0;
    virtual ssize_t Read(int fd) = 0;
    virtual size_t Read(FILE* f) = 0;
};

}  // namespace Tav

#endif
