// Lossy UTF-8: the cases where the decoders that came before differed (how many U+FFFD an overlong form, a
// surrogate or a value above U+10FFFF becomes), cut-off characters, and agreement with the strict check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "base/utf8_decode.hpp"

namespace {

const std::string R(base::kReplacementUtf8);

struct LossyCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(DecodeUtf8Lossy, ReplacesEachLongestValidBeginningOnce) {
    const std::vector<LossyCase> cases = {
        {"empty", "", ""},
        {"ascii", "plain text\n", "plain text\n"},
        {"every length", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"lone byte", "a\xFF" "b", "a" + R + "b"},
        {"stray continuations", "\x80\x80", R + R},
        {"lead bytes that start nothing", "\xC0\xC1\xF5\xF8\xFE", R + R + R + R + R},
        // A lead byte whose second byte is out of its range ends at the lead: the rest are strays.
        {"overlong two bytes", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
        {"surrogate", "\xED\xA0\x80x", R + R + R + "x"},
        {"above the last code point", "\xF4\x90\x80\x80", R + R + R + R},
        // A character cut off is one invalid sequence, however much of it is there.
        {"cut at the end, two of three", "ok\xE2\x82", "ok" + R},
        {"cut at the end, one of two", "\xC3", R},
        {"cut before ascii", "\xF0\x9F\x98" "x", R + "x"},
        {"cut before a lead", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
        {"cut then a stray", "\xE2\x82\x41\x80", R + "A" + R},
        {"long ascii run then invalid", std::string(37, 'a') + "\xFE", std::string(37, 'a') + R},
        {"invalid inside an ascii run", std::string(40, 'a') + "\x80" + std::string(40, 'b'),
         std::string(40, 'a') + R + std::string(40, 'b')},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(base::decode_utf8_lossy(c.bytes), c.text) << c.name;
}

bool valid(const std::string& s) {
    return base::valid_utf8_scalar(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Unchanged exactly when the strict check accepts, valid whatever the input, and the same as decoding character
// by character: on every sequence of one and two bytes, and of three and four made of the bytes that decide.
TEST(DecodeUtf8Lossy, AgreesWithTheStrictCheckAndTheCharacterDecoder) {
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    auto check = [](const std::string& s) {
        std::string lossy = base::decode_utf8_lossy(s);
        ASSERT_EQ(lossy == s, valid(s)) << testing::PrintToString(s);
        ASSERT_TRUE(valid(lossy)) << testing::PrintToString(s);
        std::string by_char;
        for (std::size_t i = 0; i < s.size();) {
            auto d = base::decode_utf8_at(s, i);
            by_char += d.valid ? s.substr(i, d.length) : R;
            i += d.length;
        }
        ASSERT_EQ(by_char, lossy) << testing::PrintToString(s);
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) check(std::string{char(a), char(b)});
    }
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                check(std::string{char(a), char(b), char(c)});
                for (unsigned char d : edges) check(std::string{char(a), char(b), char(c), char(d)} + "z");
            }
}

struct AtCase {
    const char* name;
    std::string bytes;
    char32_t value;
    std::size_t length;
    bool valid;
};

TEST(DecodeUtf8At, GivesTheValueOrTheInvalidSequencesLength) {
    const std::vector<AtCase> cases = {
        {"ascii", "A", U'A', 1, true},
        {"nul", std::string(1, '\0'), 0, 1, true},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"lowest three", "\xE0\xA0\x80", 0x800, 3, true},
        {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"stray", "\x80", 0xFFFD, 1, false},
        {"overlong", "\xC0\xAF", 0xFFFD, 1, false},
        {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"above the last", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"cut, three of four", "\xF0\x9F\x98", 0xFFFD, 3, false},
        {"cut by a non-continuation", "\xE2\x82" "A", 0xFFFD, 2, false},
    };
    for (const auto& c : cases) {
        auto d = base::decode_utf8_at(c.bytes, 0);
        EXPECT_EQ(d.value, c.value) << c.name;
        EXPECT_EQ(d.length, c.length) << c.name;
        EXPECT_EQ(d.valid, c.valid) << c.name;
    }
    // Not only at the start.
    EXPECT_EQ(base::decode_utf8_at("ab\xC3\xA9", 2).value, 0xE9u);
}

}  // namespace
