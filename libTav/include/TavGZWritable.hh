// Tav::GZWritable: a value that writes itself to a zlib-compressed file.
#ifndef TAV_GZWRITABLE_HH
#define TAV_GZWRITABLE_HH

#include <zlib.h>

namespace Tav {

class GZWritable
{
public:
    virtual ~GZWritable() {}
    virtual int Write(gzFile gzf) const = 0;
};

}  // namespace Tav

#endif
