// Tav::GZReadable: a value that reads itself from a zlib-compressed file.
#ifndef TAV_GZREADABLE_HH
#define TAV_GZREADABLE_HH

#include <zlib.h>

namespace Tav {

class GZReadable
{
public:
    virtual ~GZReadable() {}
    virtual int Read(gzFile gzf) = 0;
};

}  // namespace Tav

#endif
