// Text-to-value conversions and small string helpers.
//
// Each StringTo reports success and leaves its result untouched on failure,
// except the float and double forms, which store what they parsed even
// when they fail. Integer forms read a number from the start of the text
// (leading white space and a sign allowed, trailing characters ignored) and
// fail when it does not fit the target type; plain char is an unsigned
// 8-bit value on every platform.
//
// Free functions without state; errno is used as the parsers' overflow
// report, so callers must not rely on its value afterwards.
#ifndef TAV_STRINGUTILS_HH
#define TAV_STRINGUTILS_HH

#include <string>
#include <vector>

namespace Tav {

// base as for strtoll/strtoull: 0 takes the radix from a "0x" or "0" prefix.
bool StringTo(const std::string& s, char& result, int base = 10);
bool StringTo(const std::string& s, signed char& result, int base = 10);
bool StringTo(const std::string& s, unsigned char& result, int base = 10);
bool StringTo(const std::string& s, short& result, int base = 10);
bool StringTo(const std::string& s, unsigned short& result, int base = 10);
bool StringTo(const std::string& s, int& result, int base = 10);
bool StringTo(const std::string& s, unsigned int& result, int base = 10);
bool StringTo(const std::string& s, long& result, int base = 10);
bool StringTo(const std::string& s, unsigned long& result, int base = 10);
bool StringTo(const std::string& s, long long& result, int base = 10);
bool StringTo(const std::string& s, unsigned long long& result, int base = 10);

// A number read from the start of s with the stream library; trailing
// characters are allowed ("1.5abc" gives 1.5). Fails on an empty s.
bool StringTo(const std::string& s, float& result);
// strtod over the whole of s: leading blanks allowed, trailing characters
// not ("1.5 " fails, with 1.5 already stored). Fails on an empty s or on
// overflow.
bool StringTo(const std::string& s, double& result);
// Exactly "1", "true", "0" or "false".
bool StringTo(const std::string& s, bool& result);
// Plain copy; always succeeds.
bool StringTo(const std::string& s, std::string& result);

// Cuts s at each delimiter into parts (emptied first). Empty pieces between
// delimiters and before a leading one are kept; a trailing delimiter adds
// no empty piece. False when s is empty (no pieces).
bool SplitString(const std::string& s, char delimiter, std::vector<std::string>& parts);

// Whether s ends with suffix; an empty suffix matches every string.
bool EndsWith(const std::string& s, const std::string& suffix);

}  // namespace Tav

#endif
