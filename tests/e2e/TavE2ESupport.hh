// Helpers shared by the end-to-end test programs, which run inside
// tests/fixture/with-dorvikd: the DORVIK_* variables the fixture sets, and
// JSON text that a test expects to parse. Stateless; any thread may call them.
#ifndef TAV_E2E_SUPPORT_HH
#define TAV_E2E_SUPPORT_HH

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdlib>
#include <string>

namespace TavTest {

// The variable's value; an unset one fails the test and reads as empty.
inline std::string Env(const char* name)
{
    const char* value = getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set: run this under tests/fixture/with-dorvikd";
        return "";
    }
    return value;
}

// The value of text; text that does not parse fails the test.
inline Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

}  // namespace TavTest

#endif
