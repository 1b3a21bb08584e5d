/*
 * Converts text to integers, floating-point values, bools and strings, each StringTo overload
 * reporting success as a bool instead of throwing, and adds splitting on one delimiter and a
 * suffix test. Every integer overload goes to one of two helpers: signed targets to SignedTo and
 * strtoll, unsigned ones to UnsignedTo and strtoull. Each helper range-checks the 64-bit result
 * against the target before narrowing it.
 */
#include "TavStringUtils.hh"
#include "TavSvnTag.hh"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavStringUtils.cc 8388 $");

namespace Tav {

namespace {

// Signed targets go through strtoll, unsigned ones through strtoull; the
// 64-bit parse result is then checked against the target's range. The
// range arguments come from numeric_limits so that long follows the
// platform (32 bits on the ARM board).
template <typename T>
bool SignedTo(const std::string& s, T& result, int base, long long min, long long max)
{
    const char* begin = s.c_str();
    char* end = nullptr;
    // errno is cleared first because strtoll sets it only on error; a value left over from an
    // earlier call would fail a good parse.
    errno = 0;
    long long v = std::strtoll(begin, &end, base);
    // end == begin means nothing was consumed, as for "" or "abc". Text after the number is not
    // checked, so "12x" yields 12. For a 32-bit int target, "3000000000" parses but exceeds max
    // and fails.
    if (errno != 0 || v < min || v > max || end == begin)
        return false;
    result = static_cast<T>(v);
    return true;
}

template <typename T>
bool UnsignedTo(const std::string& s, T& result, int base, unsigned long long max)
{
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(begin, &end, base);
    if (errno != 0 || v > max || end == begin)
        return false;
    result = static_cast<T>(v);
    return true;
}

template <typename T>
bool SignedTo(const std::string& s, T& result, int base)
{
    return SignedTo(s, result, base, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

template <typename T>
bool UnsignedTo(const std::string& s, T& result, int base)
{
    return UnsignedTo(s, result, base, std::numeric_limits<T>::max());
}

}  // namespace

bool StringTo(const std::string& s, char& result, int base)
{
    // char is signed on x86 and unsigned on ARM; the value is 0 to 255 on both.
    return UnsignedTo(s, result, base, 255);
}

bool StringTo(const std::string& s, signed char& result, int base)
{
    return SignedTo(s, result, base);
}
bool StringTo(const std::string& s, unsigned char& result, int base)
{
    return UnsignedTo(s, result, base);
}
bool StringTo(const std::string& s, short& result, int base)
{
    return SignedTo(s, result, base);
}
bool StringTo(const std::string& s, unsigned short& result, int base)
{
    return UnsignedTo(s, result, base);
}
bool StringTo(const std::string& s, int& result, int base)
{
    return SignedTo(s, result, base);
}
bool StringTo(const std::string& s, unsigned int& result, int base)
{
    return UnsignedTo(s, result, base);
}
bool StringTo(const std::string& s, long& result, int base)
{
    return SignedTo(s, result, base);
}
bool StringTo(const std::string& s, unsigned long& result, int base)
{
    return UnsignedTo(s, result, base);
}
bool StringTo(const std::string& s, long long& result, int base)
{
    return SignedTo(s, result, base);
}
bool StringTo(const std::string& s, unsigned long long& result, int base)
{
    return UnsignedTo(s, result, base);
}

bool StringTo(const std::string& s, float& result)
{
    // Empty text fails at once; otherwise only the fail bit decides, so leading whitespace is
    // skipped and text after the number is ignored.
    if (s.empty())
        return false;
    std::istringstream is(s);
    is >> result;
    return !is.fail();
}

bool StringTo(const std::string& s, double& result)
{
    if (s.empty())
        return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    result = std::strtod(begin, &end);
    if (errno != 0)
        return false;
    // Unlike the float overload, the whole text must be consumed: "1.5x" stops at 'x' and fails,
    // though result already holds 1.5.
    return end == begin + s.size();
}

bool StringTo(const std::string& s, bool& result)
{
    // Only these four exact spellings are accepted; "True" or " 1" fail and leave result
    // unchanged.
    if (s == "1" || s == "true") {
        result = true;
        return true;
    }
    if (s == "0" || s == "false") {
        result = false;
        return true;
    }
    return false;
}

bool StringTo(const std::string& s, std::string& result)
{
    result = s;
    return true;
}

bool SplitString(const std::string& s, char delimiter, std::vector<std::string>& parts)
{
    // parts is cleared first, so even the false return for empty text leaves no pieces from an
    // earlier call.
    parts.clear();
    if (s.empty())
        return false;
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type pos = s.find(delimiter, start);
        if (pos == std::string::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        // Adjacent delimiters give empty pieces: "a,,b" split on ',' yields "a", "", "b".
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
        // A trailing delimiter adds no empty last piece: "a,b," yields "a" and "b", and "," alone
        // yields a single empty piece.
        if (start >= s.size())
            break;
    }
    return !parts.empty();
}

bool EndsWith(const std::string& s, const std::string& suffix)
{
    if (s.size() < suffix.size())
        return false;
    // An empty suffix always matches, since rfind("") returns s.size().
    return s.rfind(suffix) == s.size() - suffix.size();
}

}  // namespace Tav
