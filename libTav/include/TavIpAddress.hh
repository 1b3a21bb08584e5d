// Tav::IpAddress: abstract base of the library's IP address value types.
// Serializable to every channel of Tav::IO and to compressed files.
#ifndef TAV_IPADDRESS_HH
#define TAV_IPADDRESS_HH

#include <string>

#include "TavBZ2Readable.hh"
#include "TavBZ2Writable.hh"
#include "TavGZReadable.hh"
#include "TavGZWritable.hh"
#include "TavReadable.hh"
#include "TavWritable.hh"

namespace Tav {

class IpAddress : public Readable,
                  public Writable,
                  public GZReadable,
                  public GZWritable,
                  public BZ2Readable,
                  public BZ2Writable
{
public:
    using Readable::Read;
    using GZReadable::Read;
    using Writable::Write;
    using GZWritable::Write;
    virtual operator std::string() const = 0;
};

}  // namespace Tav

#endif
