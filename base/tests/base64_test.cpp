// Base64: the test vectors of RFC 4648, every padding, and the bytes that reach "+" and "/".
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/base64.hpp"

namespace {

TEST(Base64, StandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
        {"\xfb\xef\xbe", "++++"},
        {std::string(3, '\0'), "AAAA"},
        {"\xff\xff\xff\xff", "/////w=="},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(base::base64_encode(in), out) << out;
}

}  // namespace
