// Tav::IO: the library's portable binary encoding.
//
// Overloaded Read and Write move one value of a plain type over a stream,
// a descriptor or a FILE*, with the same bytes on every channel: integers
// big-endian, float and double in XDR form (IEEE 754 big-endian), strings as
// a big-endian uint32_t length followed by the bytes (no terminator).
//
// Results: stream forms return the stream and do nothing on a stream that
// is already failed or bad; descriptor forms return a byte count or -1 (-1
// at once for a negative descriptor); FILE* forms return the bytes moved or
// 0 (0 at once for a null FILE*). A failed read leaves a fixed-size target
// unchanged and a string target empty. Nothing is logged or thrown; errno
// is left as the failing call set it.
//
// Stateless; safe from any thread (callers coordinate a shared channel).
//
// The uint16_t, uint32_t and std::string functions keep their exact
// signatures: programs export them to the authentication library.
#ifndef TAV_IO_HH
#define TAV_IO_HH

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

namespace Tav {
namespace IO {

// Stream channel.
std::ostream& Write(std::ostream& os, int8_t val);
std::ostream& Write(std::ostream& os, uint8_t val);
std::ostream& Write(std::ostream& os, bool val);
std::ostream& Write(std::ostream& os, int16_t val);
std::ostream& Write(std::ostream& os, uint16_t val);
std::ostream& Write(std::ostream& os, int32_t val);
std::ostream& Write(std::ostream& os, uint32_t val);
std::ostream& Write(std::ostream& os, const int64_t& val);
std::ostream& Write(std::ostream& os, const uint64_t& val);
std::ostream& Write(std::ostream& os, float val);
std::ostream& Write(std::ostream& os, const double& val);
std::ostream& Write(std::ostream& os, const std::string& val);

std::istream& Read(std::istream& is, int8_t& val);
std::istream& Read(std::istream& is, uint8_t& val);
std::istream& Read(std::istream& is, bool& val);
std::istream& Read(std::istream& is, int16_t& val);
std::istream& Read(std::istream& is, uint16_t& val);
std::istream& Read(std::istream& is, int32_t& val);
std::istream& Read(std::istream& is, uint32_t& val);
std::istream& Read(std::istream& is, int64_t& val);
std::istream& Read(std::istream& is, uint64_t& val);
std::istream& Read(std::istream& is, float& val);
std::istream& Read(std::istream& is, double& val);
std::istream& Read(std::istream& is, std::string& val);

// Descriptor channel. Fixed-size values use exactly one read or write.
ssize_t Write(int fd, int8_t val);
ssize_t Write(int fd, uint8_t val);
ssize_t Write(int fd, bool val);
ssize_t Write(int fd, int16_t val);
ssize_t Write(int fd, uint16_t val);
ssize_t Write(int fd, int32_t val);
ssize_t Write(int fd, uint32_t val);
ssize_t Write(int fd, const int64_t& val);
ssize_t Write(int fd, const uint64_t& val);
ssize_t Write(int fd, float val);
ssize_t Write(int fd, const double& val);
ssize_t Write(int fd, const std::string& val);

ssize_t Read(int fd, int8_t& val);
ssize_t Read(int fd, uint8_t& val);
ssize_t Read(int fd, bool& val);
ssize_t Read(int fd, int16_t& val);
ssize_t Read(int fd, uint16_t& val);
ssize_t Read(int fd, int32_t& val);
ssize_t Read(int fd, uint32_t& val);
ssize_t Read(int fd, int64_t& val);
ssize_t Read(int fd, uint64_t& val);
ssize_t Read(int fd, float& val);
ssize_t Read(int fd, double& val);
ssize_t Read(int fd, std::string& val);

// FILE* channel.
size_t Write(FILE* f, int8_t val);
size_t Write(FILE* f, uint8_t val);
size_t Write(FILE* f, bool val);
size_t Write(FILE* f, int16_t val);
size_t Write(FILE* f, uint16_t val);
size_t Write(FILE* f, int32_t val);
size_t Write(FILE* f, uint32_t val);
size_t Write(FILE* f, const int64_t& val);
size_t Write(FILE* f, const uint64_t& val);
size_t Write(FILE* f, float val);
size_t Write(FILE* f, const double& val);
size_t Write(FILE* f, const std::string& val);

size_t Read(FILE* f, int8_t& val);
size_t Read(FILE* f, uint8_t& val);
size_t Read(FILE* f, bool& val);
size_t Read(FILE* f, int16_t& val);
size_t Read(FILE* f, uint16_t& val);
size_t Read(FILE* f, int32_t& val);
size_t Read(FILE* f, uint32_t& val);
size_t Read(FILE* f, int64_t& val);
size_t Read(FILE* f, uint64_t& val);
size_t Read(FILE* f, float& val);
size_t Read(FILE* f, double& val);
size_t Read(FILE* f, std::string& val);

// Raw transfer loops: move all len bytes, retrying partial transfers.
// Return len when every byte moved, -1 otherwise (end of file before the
// last byte included); a negative fd or null buf moves nothing and gives
// -1, a zero len gives 0.
ssize_t WriteFully(int fd, const void* buf, size_t len);
ssize_t ReadFully(int fd, void* buf, size_t len);

}  // namespace IO
}  // namespace Tav

#endif
