// The block UTF-8 check against the byte-by-byte one: every sequence of up to three bytes and many of four, each
// at every place of a block, across block ends and in the padded tail; then random texts mixing scripts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

#include "base/utf8.hpp"
#include "base/utf8_decode.hpp"

namespace {

using base::encode_utf8;
using base::valid_utf8;
using base::valid_utf8_scalar;

bool same(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return valid_utf8(p, s.size()) == valid_utf8_scalar(p, s.size());
}

// The bytes that decide UTF-8 classes: ASCII, each continuation range, each lead with its edges.
const unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};

TEST(Utf8Blocks, AgreeWithTheByteCheckOnEveryShortSequenceAtEveryPlace) {
    std::size_t checked = 0;
    // After ASCII, so that the sequence starts at every offset of a block, crosses a block's end, or lies in
    // the padded tail; then followed by a further character and more blocks.
    auto place = [&](const std::string& seq, std::initializer_list<std::size_t> pads) {
        for (std::size_t pad : pads) {
            std::string s(pad, 'a');
            s += seq;
            ASSERT_TRUE(same(s)) << "pad " << pad << " seq " << testing::PrintToString(seq);
            ASSERT_TRUE(same(s + "b\xC3\xA9" + std::string(20, 'c')));
            ++checked;
        }
    };
    for (int a = 0; a < 256; ++a) {
        place(std::string(1, char(a)), {0, 1, 5, 14, 15, 16, 17, 30, 31});
        for (int b = 0; b < 256; ++b) place(std::string{char(a), char(b)}, {0, 3, 14, 15, 16, 29, 30, 31});
    }
    for (unsigned char a : kEdges)
        for (unsigned char b : kEdges)
            for (unsigned char c : kEdges) {
                place(std::string{char(a), char(b), char(c)}, {0, 2, 13, 14, 15, 16, 29, 30});
                for (unsigned char d : kEdges)
                    place(std::string{char(a), char(b), char(c), char(d)}, {0, 12, 13, 14, 15, 28});
            }
    EXPECT_GT(checked, 1000000u);
}

TEST(Utf8Blocks, AgreeWithTheByteCheckOnRandomMixedTexts) {
    const char* pieces[] = {"a", " ", "café", "日本語", "😀", "данные", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD",
                            "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        int count = static_cast<int>(rng() % 40);
        // Mostly valid pieces, now and then a broken one.
        for (int k = 0; k < count; ++k) s += pieces[rng() % 10 == 0 ? rng() % std::size(pieces) : rng() % 7];
        ASSERT_TRUE(same(s)) << testing::PrintToString(s);
    }
}

// The encoder at the edges of each length, then every scalar value back through the decoder.
TEST(Utf8Encode, WritesEachLengthAtItsEdges) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},    {0x41, "A"},           {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},              {0xE9, "\xC3\xA9"},    {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},         {0xD7FF, "\xED\x9F\xBF"}, {0xE000, "\xEE\x80\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},   {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char out[4];
        std::size_t n = encode_utf8(out, c.cp);
        EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(Utf8Encode, EveryScalarValueDecodesBackAndIsValid) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char out[4];
        std::size_t n = encode_utf8(out, cp);
        std::string_view text(out, n);
        auto d = base::decode_utf8_at(text, 0);
        ASSERT_TRUE(d.valid && d.value == cp && d.length == n) << std::hex << static_cast<unsigned>(cp);
        ASSERT_TRUE(valid_utf8_scalar(reinterpret_cast<const unsigned char*>(out), n));
    }
}

}  // namespace
