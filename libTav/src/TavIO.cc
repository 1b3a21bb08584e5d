/*
 * Encodes fixed-width integers, bool, float and double as big-endian bytes, and strings as a
 * four-byte length followed by their raw bytes. It does this over three channels: C++ streams,
 * descriptors and FILE*. Every public Read and Write overload forwards to a per-channel template,
 * which converts through the Wire mapping (ToBits then Encode, or Decode then FromBits). Stream
 * forms return the stream; descriptor forms return a byte count or -1; FILE* forms return a byte
 * count or 0. WriteFully and ReadFully loop until the whole buffer has moved, and the descriptor
 * string forms use them for the string body.
 */
#include "TavIO.hh"
#include "TavSvnTag.hh"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

static const Tav::SvnTag svntag("@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavIO.cc 9807 $");

namespace Tav {
namespace IO {

namespace {

// Encodings are built byte by byte so that the host's byte order never
// matters; the same bytes go to every channel.
template <typename U>
void Encode(U v, unsigned char* buf)
{
    // Most significant byte first: a uint16_t 0x1234 gives buf[0] = 0x12 and buf[1] = 0x34, and a
    // uint8_t is stored as its single byte with a shift of 0.
    for (size_t i = 0; i < sizeof(U); ++i)
        buf[i] = static_cast<unsigned char>(v >> (8 * (sizeof(U) - 1 - i)));
}

template <typename U>
U Decode(const unsigned char* buf)
{
    U v = 0;
    // Shifts the running value up one byte and ors in the next, undoing Encode: bytes {0x12, 0x34}
    // come back as 0x1234. The cast keeps integer promotion from widening the result for uint8_t
    // and uint16_t.
    for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | buf[i]);
    return v;
}

// The unsigned type that carries each value's bit pattern. float and double
// travel as their IEEE 754 bits, which is what XDR puts on the wire.
template <typename T>
struct Wire;
template <>
struct Wire<int8_t>
{
    using U = uint8_t;
};
template <>
struct Wire<uint8_t>
{
    using U = uint8_t;
};
template <>
struct Wire<bool>
{
    using U = uint8_t;
};
template <>
struct Wire<int16_t>
{
    using U = uint16_t;
};
template <>
struct Wire<uint16_t>
{
    using U = uint16_t;
};
template <>
struct Wire<int32_t>
{
    using U = uint32_t;
};
template <>
struct Wire<uint32_t>
{
    using U = uint32_t;
};
// Signed types map to the unsigned type of the same width, so Encode shifts the two's-complement
// bit pattern rather than a sign-extended value.
template <>
struct Wire<int64_t>
{
    using U = uint64_t;
};
template <>
struct Wire<uint64_t>
{
    using U = uint64_t;
};
template <>
struct Wire<float>
{
    using U = uint32_t;
};
template <>
struct Wire<double>
{
    using U = uint64_t;
};

// ToBits and FromBits copy the object bytes, so these sizes must equal those of the uint32_t and
// uint64_t named in Wire.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 float and double expected");

template <typename T>
typename Wire<T>::U ToBits(T v)
{
    typename Wire<T>::U bits;
    // Copies the representation rather than converting the value: an int32_t of -1 becomes
    // 0xFFFFFFFF, and a float yields its IEEE bits.
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}

template <>
uint8_t ToBits<bool>(bool v)
{
    // bool has its own form because the language does not tie its representation to one byte. It
    // travels normalised as 0 or 1.
    return v ? 1 : 0;
}

template <typename T>
T FromBits(typename Wire<T>::U bits)
{
    T v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

template <>
bool FromBits<bool>(uint8_t bits)
{
    // Any nonzero byte reads back as true.
    return bits != 0;
}

template <typename T>
constexpr size_t Size()
{
    // The wire width: 1 byte for bool and the 8-bit types, 4 for float, 8 for double.
    return sizeof(typename Wire<T>::U);
}

// Stream channel: one write or read of the whole encoding; a stream that is
// already failed or bad is left alone, a short read leaves the target as it
// was.
template <typename T>
std::ostream& StreamWrite(std::ostream& os, T v)
{
    if (os.fail())
        return os;
    unsigned char buf[Size<T>()];
    Encode(ToBits(v), buf);
    return os.write(reinterpret_cast<const char*>(buf), sizeof(buf));
}

template <typename T>
std::istream& StreamRead(std::istream& is, T& v)
{
    if (is.fail())
        return is;
    unsigned char buf[Size<T>()];
    is.read(reinterpret_cast<char*>(buf), sizeof(buf));
    // A read that reaches the end of the stream before the full width sets failbit, so v keeps its
    // old value.
    if (!is.fail())
        v = FromBits<T>(Decode<typename Wire<T>::U>(buf));
    return is;
}

// Descriptor channel: exactly one system call, no retry after a partial
// transfer; the raw result goes back to the caller.
template <typename T>
ssize_t FdWrite(int fd, T v)
{
    if (fd < 0)
        return -1;
    unsigned char buf[Size<T>()];
    Encode(ToBits(v), buf);
    return write(fd, buf, sizeof(buf));
}

// Reads one encoding; the target is set only when all of it arrived.
template <typename T>
ssize_t FdRead(int fd, T& v)
{
    if (fd < 0)
        return -1;
    unsigned char buf[Size<T>()];
    ssize_t r = read(fd, buf, sizeof(buf));
    // A partial read, say 2 of 4 bytes, returns 2 with v unchanged; those 2 bytes are already
    // consumed and are lost to the next read.
    if (r == static_cast<ssize_t>(sizeof(buf)))
        v = FromBits<T>(Decode<typename Wire<T>::U>(buf));
    return r;
}

// The 64-bit and floating-point forms report a short transfer as -1.
template <typename T>
ssize_t FdWriteAll(int fd, T v)
{
    ssize_t r = FdWrite(fd, v);
    // A full double write returns 8; a write that moved only 5 bytes becomes -1.
    return r == static_cast<ssize_t>(Size<T>()) ? r : -1;
}

// FILE* channel: the encoding as one item; its size on success, else 0.
template <typename T>
size_t FileWrite(FILE* f, T v)
{
    if (f == nullptr)
        return 0;
    unsigned char buf[Size<T>()];
    Encode(ToBits(v), buf);
    // With the item size set to the whole encoding and a count of 1, fwrite returns 1 only when
    // every byte went out.
    return fwrite(buf, sizeof(buf), 1, f) == 1 ? sizeof(buf) : 0;
}

template <typename T>
size_t FileRead(FILE* f, T& v)
{
    if (f == nullptr)
        return 0;
    unsigned char buf[Size<T>()];
    if (fread(buf, sizeof(buf), 1, f) != 1)
        return 0;
    v = FromBits<T>(Decode<typename Wire<T>::U>(buf));
    return sizeof(buf);
}

struct FreeDeleter
{
    void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// A zero-filled buffer for n string bytes, or null when none can be had
// (a damaged length may announce gigabytes). calloc leaves large blocks
// untouched until they are filled, so only the bytes that really arrive
// cost memory.
Buffer StringBuffer(uint32_t n)
{
    // Callers return before reaching this when n is 0, so calloc is never asked for zero bytes.
    return Buffer(static_cast<char*>(std::calloc(n, 1)));
}

}  // namespace

// ---- Stream channel -------------------------------------------------------

std::ostream& Write(std::ostream& os, int8_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, uint8_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, bool val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, int16_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, uint16_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, int32_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, uint32_t val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, const int64_t& val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, const uint64_t& val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, float val)
{
    return StreamWrite(os, val);
}
std::ostream& Write(std::ostream& os, const double& val)
{
    return StreamWrite(os, val);
}

std::ostream& Write(std::ostream& os, const std::string& val)
{
    if (os.fail())
        return os;
    // The length prefix is four bytes, so "abc" streams as 00 00 00 03 followed by 'a' 'b' 'c'.
    StreamWrite(os, static_cast<uint32_t>(val.size()));
    if (!val.empty() && !os.fail())
        os.write(val.data(), static_cast<std::streamsize>(val.size()));
    return os;
}

std::istream& Read(std::istream& is, int8_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, uint8_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, bool& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, int16_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, uint16_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, int32_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, uint32_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, int64_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, uint64_t& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, float& val)
{
    return StreamRead(is, val);
}
std::istream& Read(std::istream& is, double& val)
{
    return StreamRead(is, val);
}

std::istream& Read(std::istream& is, std::string& val)
{
    // val is cleared first, so every early return leaves it empty.
    val.clear();
    if (is.fail())
        return is;
    uint32_t n = 0;
    StreamRead(is, n);
    // A length of 0 returns with val empty and the stream still good, matching what Write produces
    // for an empty string.
    if (is.fail() || n == 0)
        return is;
    Buffer buf = StringBuffer(n);
    if (!buf)
        return is;
    is.read(buf.get(), static_cast<std::streamsize>(n));
    // The body lands in the zero-filled buffer first, so val changes only when all n bytes
    // arrived.
    if (!is.fail())
        val.assign(buf.get(), n);
    return is;
}

// ---- Descriptor channel ---------------------------------------------------

ssize_t Write(int fd, int8_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, uint8_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, bool val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, int16_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, uint16_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, int32_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, uint32_t val)
{
    return FdWrite(fd, val);
}
ssize_t Write(int fd, const int64_t& val)
{
    return FdWriteAll(fd, val);
}
ssize_t Write(int fd, const uint64_t& val)
{
    return FdWriteAll(fd, val);
}
ssize_t Write(int fd, float val)
{
    return FdWriteAll(fd, val);
}
ssize_t Write(int fd, const double& val)
{
    return FdWriteAll(fd, val);
}

ssize_t Write(int fd, const std::string& val)
{
    if (fd < 0)
        return -1;
    // The prefix goes out in one write call through FdWrite while the body uses WriteFully; a
    // prefix shorter than 4 bytes gives -1.
    if (FdWrite(fd, static_cast<uint32_t>(val.size())) != 4)
        return -1;
    if (val.empty())
        return 4;
    if (WriteFully(fd, val.data(), val.size()) != static_cast<ssize_t>(val.size()))
        return -1;
    // The total byte count on the descriptor: 4 + 3 = 7 for "abc".
    return static_cast<ssize_t>(4 + val.size());
}

ssize_t Read(int fd, int8_t& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, uint8_t& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, bool& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, int16_t& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, uint16_t& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, int32_t& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, uint32_t& val)
{
    return FdRead(fd, val);
}

ssize_t Read(int fd, int64_t& val)
{
    // Any FdRead result other than 8, including 0 at end of file, becomes -1.
    return FdRead(fd, val) == 8 ? 8 : -1;
}

ssize_t Read(int fd, uint64_t& val)
{
    return FdRead(fd, val) == 8 ? 8 : -1;
}

ssize_t Read(int fd, float& val)
{
    return FdRead(fd, val);
}
ssize_t Read(int fd, double& val)
{
    return FdRead(fd, val);
}

ssize_t Read(int fd, std::string& val)
{
    val.clear();
    if (fd < 0)
        return -1;
    uint32_t n = 0;
    // End of file and a partial prefix both give -1 here, not 0.
    if (FdRead(fd, n) != 4)
        return -1;
    if (n == 0)
        return 4;
    Buffer buf = StringBuffer(n);
    if (!buf)
        return -1;
    // ReadFully fails on end of file in mid-body; bytes already consumed stay consumed and val
    // stays empty.
    if (ReadFully(fd, buf.get(), n) != static_cast<ssize_t>(n))
        return -1;
    val.assign(buf.get(), n);
    // The count is computed in size_t before the cast, so 4 + n cannot wrap in uint32_t.
    return static_cast<ssize_t>(4 + static_cast<size_t>(n));
}

// ---- FILE* channel --------------------------------------------------------

size_t Write(FILE* f, int8_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, uint8_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, bool val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, int16_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, uint16_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, int32_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, uint32_t val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, const int64_t& val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, const uint64_t& val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, float val)
{
    return FileWrite(f, val);
}
size_t Write(FILE* f, const double& val)
{
    return FileWrite(f, val);
}

size_t Write(FILE* f, const std::string& val)
{
    if (f == nullptr)
        return 0;
    if (FileWrite(f, static_cast<uint32_t>(val.size())) != 4)
        return 0;
    if (val.empty())
        return 4;
    if (fwrite(val.data(), val.size(), 1, f) != 1)
        return 0;
    // Prefix plus body, for example 4 + 5 = 9 for "hello".
    return 4 + val.size();
}

size_t Read(FILE* f, int8_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, uint8_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, bool& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, int16_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, uint16_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, int32_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, uint32_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, int64_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, uint64_t& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, float& val)
{
    return FileRead(f, val);
}
size_t Read(FILE* f, double& val)
{
    return FileRead(f, val);
}

size_t Read(FILE* f, std::string& val)
{
    val.clear();
    if (f == nullptr)
        return 0;
    uint32_t n = 0;
    if (FileRead(f, n) != 4)
        return 0;
    if (n == 0)
        return 4;
    Buffer buf = StringBuffer(n);
    // When no buffer can be had, the result is 4 with val empty, and the n body bytes are still
    // unread in f.
    if (!buf)
        return 4;
    if (fread(buf.get(), n, 1, f) != 1)
        return 0;
    val.assign(buf.get(), n);
    return 4 + static_cast<size_t>(n);
}

// ---- Raw transfer loops ---------------------------------------------------

ssize_t WriteFully(int fd, const void* buf, size_t len)
{
    // A zero length returns 0 before fd and buf are checked, so it succeeds even on a closed
    // descriptor.
    if (len == 0)
        return 0;
    if (fd < 0 || buf == nullptr)
        return -1;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < len) {
        // Each call offers only the unsent tail; a partial write advances done and the loop
        // retries with the rest.
        ssize_t r = write(fd, p + done, len - done);
        // One failing call ends the loop with -1, and the count of bytes already written is not
        // reported.
        if (r < 0)
            return -1;
        done += static_cast<size_t>(r);
    }
    // Success always reports len itself, the sum of all partial writes.
    return static_cast<ssize_t>(len);
}

ssize_t ReadFully(int fd, void* buf, size_t len)
{
    if (len == 0)
        return 0;
    if (fd < 0 || buf == nullptr)
        return -1;
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t r = read(fd, p + done, len - done);
        // A return of 0 means end of file, which counts as failure like an error because the
        // remaining bytes can no longer arrive.
        if (r <= 0)
            return -1;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(len);
}

}  // namespace IO
}  // namespace Tav
