// The string conversions on outside text (option values, fields): the first
// byte picks the base (0, 2 to 36, or an invalid one), the second the
// delimiter for SplitString, the rest is the text.
//
// Besides crashes, leaks and undefined behaviour, the target checks:
// - a failed conversion leaves its result untouched;
// - the integer conversions agree with each other: a narrower type succeeds
//   exactly when the 64-bit one of its signedness does and the value is in
//   its range, with the same value; char behaves as unsigned char;
// - bool accepts exactly "1", "true", "0", "false";
// - SplitString's pieces joined with the delimiter give the text back (less
//   a delimiter at its very end); EndsWith agrees with a plain comparison.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TavFuzzSupport.hh"
#include "TavStringUtils.hh"

namespace {

const int g_bases[] = {0, 2, 8, 10, 16, 36, 1, 37, -1};

// Converts into a T that starts as a sentinel; a failure must keep it.
template <typename T>
bool Convert(const std::string& s, T& out, int base)
{
    T sentinel;
    std::memset(&sentinel, 0x5a, sizeof(sentinel));
    out = sentinel;
    bool ok = Tav::StringTo(s, out, base);
    if (!ok && std::memcmp(&out, &sentinel, sizeof(out)) != 0)
        TavFuzz::Die("a failed conversion changed its result");
    return ok;
}

template <typename T>
void AgreesWithSigned(const std::string& s, int base, bool okWide, long long wide)
{
    T v;
    const bool ok = Convert(s, v, base);
    const bool inRange = okWide && wide >= static_cast<long long>(std::numeric_limits<T>::min()) &&
                         wide <= static_cast<long long>(std::numeric_limits<T>::max());
    if (ok != inRange || (ok && static_cast<long long>(v) != wide))
        TavFuzz::Die("a signed conversion disagrees with the 64-bit one");
}

template <typename T>
void AgreesWithUnsigned(const std::string& s, int base, bool okWide, unsigned long long wide)
{
    T v;
    const bool ok = Convert(s, v, base);
    const bool inRange =
        okWide && wide <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (ok != inRange || (ok && static_cast<unsigned long long>(v) != wide))
        TavFuzz::Die("an unsigned conversion disagrees with the 64-bit one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const int base = g_bases[data[0] % (sizeof(g_bases) / sizeof(g_bases[0]))];
    const char delimiter = static_cast<char>(data[1]);
    const std::string s(reinterpret_cast<const char*>(data + 2), size - 2);

    long long sw;
    const bool okSigned = Convert(s, sw, base);
    AgreesWithSigned<signed char>(s, base, okSigned, sw);
    AgreesWithSigned<short>(s, base, okSigned, sw);
    AgreesWithSigned<int>(s, base, okSigned, sw);
    AgreesWithSigned<long>(s, base, okSigned, sw);

    unsigned long long uw;
    const bool okUnsigned = Convert(s, uw, base);
    AgreesWithUnsigned<unsigned char>(s, base, okUnsigned, uw);
    AgreesWithUnsigned<unsigned short>(s, base, okUnsigned, uw);
    AgreesWithUnsigned<unsigned int>(s, base, okUnsigned, uw);
    AgreesWithUnsigned<unsigned long>(s, base, okUnsigned, uw);
    char c;
    const bool okChar = Convert(s, c, base);
    if (okChar != (okUnsigned && uw <= 255) ||
        (okChar && static_cast<unsigned char>(c) != static_cast<unsigned char>(uw)))
        TavFuzz::Die("char is not converted as an unsigned 8-bit value");

    float f = 0.5f;
    const float fBefore = f;
    if (s.empty() && (Tav::StringTo(s, f) || f != fBefore))
        TavFuzz::Die("float from an empty text");
    (void)Tav::StringTo(s, f);
    double d = 0.25;
    if (s.empty() && (Tav::StringTo(s, d) || d != 0.25))
        TavFuzz::Die("double from an empty text");
    (void)Tav::StringTo(s, d);

    bool b = true;
    const bool okBool = Tav::StringTo(s, b);
    const bool isTrue = s == "1" || s == "true";
    const bool isFalse = s == "0" || s == "false";
    if (okBool != (isTrue || isFalse) || (okBool && b != isTrue) || (!okBool && !b))
        TavFuzz::Die("bool conversion");

    std::string copy = "x";
    if (!Tav::StringTo(s, copy) || copy != s)
        TavFuzz::Die("string conversion");

    std::vector<std::string> parts = {"stale"};
    const bool split = Tav::SplitString(s, delimiter, parts);
    if (split != !s.empty() || split != !parts.empty())
        TavFuzz::Die("SplitString result");
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i ? std::string(1, delimiter) : "") + parts[i];
    std::string expected = s;
    if (!expected.empty() && expected.back() == delimiter)
        expected.pop_back();
    if (joined != expected)
        TavFuzz::Die("SplitString pieces do not join to the text");

    const size_t from = s.size() / 2 + (data[1] % 3);
    const std::string suffix = from < s.size() ? s.substr(from) : std::string();
    if (Tav::EndsWith(s, suffix) != true)
        TavFuzz::Die("EndsWith misses a real suffix");
    const std::string other = s.substr(0, s.size() / 2);
    const bool ends =
        other.size() <= s.size() && s.compare(s.size() - other.size(), other.size(), other) == 0;
    if (Tav::EndsWith(s, other) != ends)
        TavFuzz::Die("EndsWith disagrees with a plain comparison");
    return 0;
}
