// StringTo, SplitString and EndsWith.
#include "TavStringUtils.hh"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Runs one integer conversion from a sentinel value; gives the outcome
// as text ("fail" or the stored value) so that one table covers all types.
template <typename T>
std::string Convert(const std::string& s, int base)
{
    // Starting from 77 separates a failure that leaves the target alone from one that writes it.
    // 77 fits every tested type, so a write on failure shows as "fail, result touched" and no
    // expected text matches it.
    T result = static_cast<T>(77);
    if (!Tav::StringTo(s, result, base))
        return result == static_cast<T>(77) ? "fail" : "fail, result touched";
    // Plain char goes through unsigned char, so "255" prints 255 whether char is signed or not on
    // the platform. signed char goes through int to keep its sign. Wider types go straight to
    // std::to_string.
    if (sizeof(T) == 1)  // print one-byte types as numbers
        return std::is_signed<T>::value && !std::is_same<T, char>::value
                   ? std::to_string(static_cast<int>(static_cast<signed char>(result)))
                   : std::to_string(static_cast<unsigned>(static_cast<unsigned char>(result)));
    return std::to_string(result);
}

// One table row: the conversion to run, the type's spelling for failure messages, the input text,
// the base, and the expected outcome text.
struct IntCase
{
    // A pointer to one Convert instantiation, so rows of different integer types share one array.
    std::string (*convert)(const std::string&, int);
    const char* type;
    const char* text;
    int base;
    const char* expected;
};

// Fills the first two fields of a row. C(short), for example, becomes &Convert<short>, "short" by
// stringizing the type.
#define C(T) &Convert<T>, #T

// Each type is tried at its limits and one past them. These limits assume 32-bit int and 64-bit
// long long. Integers accept leading blanks, a sign and trailing text, so "0x1F" in base 10 stops
// at 'x' and gives 0. Base 0 picks the base from the prefix: "017" is octal 15. Empty, blank and
// lone "-" fail. "-1" fails for the narrower unsigned types but wraps to the maximum for unsigned
// long long.
const IntCase g_intCases[] = {
    {C(char), "0", 10, "0"},
    {C(char), "255", 10, "255"},
    {C(char), "256", 10, "fail"},
    {C(char), "-1", 10, "fail"},
    {C(char), "65", 10, "65"},
    {C(signed char), "-128", 10, "-128"},
    {C(signed char), "-129", 10, "fail"},
    {C(signed char), "127", 10, "127"},
    {C(signed char), "128", 10, "fail"},
    {C(unsigned char), "255", 10, "255"},
    {C(unsigned char), "256", 10, "fail"},
    {C(unsigned char), "-1", 10, "fail"},
    {C(short), "-32768", 10, "-32768"},
    {C(short), "-32769", 10, "fail"},
    {C(short), "32767", 10, "32767"},
    {C(short), "32768", 10, "fail"},
    {C(unsigned short), "65535", 10, "65535"},
    {C(unsigned short), "65536", 10, "fail"},
    {C(int), "-2147483648", 10, "-2147483648"},
    {C(int), "-2147483649", 10, "fail"},
    {C(int), "2147483647", 10, "2147483647"},
    {C(int), "2147483648", 10, "fail"},
    {C(int), "0x1F", 16, "31"},
    {C(int), "1F", 16, "31"},
    {C(int), "0x1F", 0, "31"},
    {C(int), "0x1F", 10, "0"},
    {C(int), "017", 0, "15"},
    {C(int), "42abc", 10, "42"},
    {C(int), "42 ", 10, "42"},
    {C(int), "  -42", 10, "-42"},
    {C(int), "+7", 10, "7"},
    {C(int), "abc", 10, "fail"},
    {C(int), "", 10, "fail"},
    {C(int), " ", 10, "fail"},
    {C(int), "-", 10, "fail"},
    {C(int), "12", 1, "fail"},   // invalid base
    {C(int), "12", 37, "fail"},  // invalid base
    {C(unsigned int), "4294967295", 10, "4294967295"},
    {C(unsigned int), "4294967296", 10, "fail"},
    {C(unsigned int), "-1", 10, "fail"},
    {C(long long), "-9223372036854775808", 10, "-9223372036854775808"},
    {C(long long), "9223372036854775807", 10, "9223372036854775807"},
    {C(long long), "9223372036854775808", 10, "fail"},
    {C(long long), "99999999999999999999", 10, "fail"},
    {C(long long), "", 10, "fail"},
    {C(unsigned long long), "18446744073709551615", 10, "18446744073709551615"},
    {C(unsigned long long), "18446744073709551616", 10, "fail"},
    {C(unsigned long long), "-1", 10, "18446744073709551615"},
    {C(unsigned long long), "ff", 16, "255"},
    {C(unsigned long long), "", 10, "fail"},
};

TEST(StringTo, IntegerRanges)
{
    for (const IntCase& c : g_intCases) {
        // The streamed type, text and base name the failing row, since one test covers the whole
        // table.
        EXPECT_EQ(c.convert(c.text, c.base), c.expected)
            << c.type << " from \"" << c.text << "\" base " << c.base;
    }
}

// long follows the platform: 64 bits here, 32 on the ARM board.
TEST(StringTo, LongFollowsThePlatform)
{
    long l = 5;
    EXPECT_TRUE(Tav::StringTo(std::to_string(LONG_MAX), l));
    EXPECT_EQ(l, LONG_MAX);
    EXPECT_TRUE(Tav::StringTo(std::to_string(LONG_MIN), l));
    EXPECT_EQ(l, LONG_MIN);
    unsigned long ul = 5;
    EXPECT_TRUE(Tav::StringTo(std::to_string(ULONG_MAX), ul));
    EXPECT_EQ(ul, ULONG_MAX);
    // The branch lets one test hold for 32- and 64-bit long. "-1" into unsigned long fails with 32
    // bits but wraps to ULONG_MAX with 64, as the unsigned long long row does.
    if (sizeof(long) == 4) {
        EXPECT_FALSE(Tav::StringTo("2147483648", l));
        EXPECT_FALSE(Tav::StringTo("4294967296", ul));
        EXPECT_FALSE(Tav::StringTo("-1", ul));
    } else {
        EXPECT_TRUE(Tav::StringTo("2147483648", l));
        EXPECT_EQ(l, 2147483648L);
        EXPECT_FALSE(Tav::StringTo("9223372036854775808", l));
        // strtoull negates modulo 2^64, which a 64-bit unsigned long holds.
        EXPECT_TRUE(Tav::StringTo("-1", ul));
        EXPECT_EQ(ul, ULONG_MAX);
    }
}

TEST(StringTo, DefaultBaseIsTen)
{
    int i = 0;
    // With no base given, "010" reads as ten, not the octal 8 that base 0 would give.
    EXPECT_TRUE(Tav::StringTo("010", i));
    EXPECT_EQ(i, 10);
}

TEST(StringTo, FloatReadsANumberFromTheStart)
{
    float f = 7;
    // Empty text leaves f at 7, but unreadable text overwrites it with zero (below). Unlike
    // double, float accepts trailing text.
    EXPECT_FALSE(Tav::StringTo("", f));
    EXPECT_EQ(f, 7.0f);
    EXPECT_TRUE(Tav::StringTo(" 2.5xyz", f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(Tav::StringTo("1.5abc", f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(Tav::StringTo("-1e3", f));
    EXPECT_EQ(f, -1000.0f);
    // Reset so the zero checked below can only come from the failed read of "abc".
    f = 7;
    EXPECT_FALSE(Tav::StringTo("abc", f));
    EXPECT_EQ(f, 0.0f);  // the stream stores zero when no number was read
}

TEST(StringTo, DoubleNeedsTheWholeText)
{
    double d = 7;
    EXPECT_FALSE(Tav::StringTo("", d));
    EXPECT_EQ(d, 7.0);
    EXPECT_TRUE(Tav::StringTo(" 2.5", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(Tav::StringTo("-0.125", d));
    EXPECT_EQ(d, -0.125);
    EXPECT_TRUE(Tav::StringTo("1e-3", d));
    EXPECT_EQ(d, 0.001);
    // Reset before the failing calls. Each still stores the number it read, 2.5 and then 1.5,
    // before rejecting what follows. A trailing blank is rejected though a leading blank is
    // accepted.
    d = 7;
    EXPECT_FALSE(Tav::StringTo("2.5xyz", d));
    EXPECT_EQ(d, 2.5);  // stored before the trailing text is judged
    EXPECT_FALSE(Tav::StringTo("1.5 ", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(Tav::StringTo("1e999", d));  // overflow
    EXPECT_FALSE(Tav::StringTo("abc", d));
}

TEST(StringTo, BoolAcceptsFourExactWords)
{
    const struct
    {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"1", true, true},       {"true", true, true},    {"0", true, false},
        {"false", true, false},  {"TRUE", false, false},  {" true", false, false},
        {"yes", false, false},   {"", false, false},      {"2", false, false},
        {"true ", false, false}, {"False", false, false},
    };
    for (const auto& c : cases) {
        // Running each row from both start values shows a refused text leaves b as it was, while
        // an accepted one overwrites it either way.
        for (bool start : {false, true}) {
            bool b = start;
            EXPECT_EQ(Tav::StringTo(c.text, b), c.ok) << c.text;
            EXPECT_EQ(b, c.ok ? c.value : start) << c.text;
        }
    }
}

TEST(StringTo, StringIsCopied)
{
    std::string s = "old";
    // Empty source text succeeds and empties the target. The embedded NUL row shows the copy uses
    // the full length, not a C-string end.
    EXPECT_TRUE(Tav::StringTo("", s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(Tav::StringTo(std::string("a\0b", 3), s));
    EXPECT_EQ(s, std::string("a\0b", 3));
}

TEST(SplitString, CutsAtEveryDelimiter)
{
    using V = std::vector<std::string>;
    const struct
    {
        const char* text;
        bool ok;
        V parts;
    } cases[] = {
        {"a..b", true, {"a", "", "b"}},
        {"a.b.", true, {"a", "b"}},
        {".", true, {""}},
        {"", false, {}},
        {".a", true, {"", "a"}},
        {"..", true, {"", ""}},
        {"abc", true, {"abc"}},
        {"10.0.0.0/8", true, {"10", "0", "0", "0/8"}},
    };
    for (const auto& c : cases) {
        // The pre-filled "stale" entry shows that parts is replaced, not appended to. It also
        // shows the failing empty text leaves the vector empty.
        V parts = {"stale"};
        EXPECT_EQ(Tav::SplitString(c.text, '.', parts), c.ok) << c.text;
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

TEST(EndsWith, ComparesTheTail)
{
    // An empty suffix matches any text, including empty text. A suffix longer than the text never
    // matches, and a trailing blank in the text counts.
    EXPECT_TRUE(Tav::EndsWith("abcbc", "bc"));
    EXPECT_FALSE(Tav::EndsWith("bcab", "bc"));
    EXPECT_FALSE(Tav::EndsWith("bc", "abc"));
    EXPECT_TRUE(Tav::EndsWith("abc", ""));
    EXPECT_TRUE(Tav::EndsWith("", ""));
    EXPECT_TRUE(Tav::EndsWith("abc", "abc"));
    EXPECT_TRUE(Tav::EndsWith("TavIO.cc", ".cc"));
    EXPECT_FALSE(Tav::EndsWith("TavIO.cc ", ".cc"));
}

}  // namespace
