// Tav::BZ2Writable: a value that writes itself to a bzip2-compressed file.
#ifndef TAV_BZ2WRITABLE_HH
#define TAV_BZ2WRITABLE_HH

#include <bzlib.h>

namespace Tav {

class BZ2Writable
{
public:
    virtual ~BZ2Writable() {}
    virtual int BZWrite(BZFILE* bzf) const = 0;
};

}  // namespace Tav

#endif
