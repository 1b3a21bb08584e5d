// Tav::BZ2Readable: a value that reads itself from a bzip2-compressed file.
#ifndef TAV_BZ2READABLE_HH
#define TAV_BZ2READABLE_HH

#include <bzlib.h>

namespace Tav {

class BZ2Readable
{
public:
    virtual ~BZ2Readable() {}
    virtual int BZRead(BZFILE* bzf) = 0;
};

}  // namespace Tav

#endif
