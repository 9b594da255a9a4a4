// Writer tests: float forms, string escapes, general values and the streaming writer's commas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

// Writes one double into a fresh string through write_f64, so each case compares only that
// number's text.
std::string f64(double d) {
    std::string s;
    json::write_f64(s, d);
    return s;
}

TEST(JsonWriter, FloatsInTheShortestFormThatReadsBack) {
    // The table below fixes the forms: an integral value keeps ".0", plain decimals are used from
    // 1e-5 up to 1e15, an exponent is used past them (1e16, 1e-6), and both infinities and NaN
    // come out as null.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456789012345.6, "123456789012345.6"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {1.2345678901234568e29, "1.2345678901234568e29"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text);
}

TEST(JsonWriter, FloatsReadBackToTheSameBits) {
    // Each value needs many digits or lies near an end of the double range; its text must parse
    // back to exactly the same double.
    for (double d : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e300, 4.35e-200, 123456.789, 9007199254740993.0}) {
        auto v = json::parse_value(f64(d));
        ASSERT_TRUE(v.has_value()) << f64(d);
        // EXPECT_EQ on doubles compares exactly, so even a one-step drift in the last digit fails,
        // and the written text is printed as the message.
        EXPECT_EQ(v->as_f64(), d) << f64(d);
    }
}

TEST(JsonWriter, StringEscapes) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"é😀", "\"é😀\""},
    };
    for (const auto& c : cases) {
        std::string s;
        json::write_string(s, c.in);
        EXPECT_EQ(s, c.out);
    }
}

// The writer stores its copies in blocks of sixteen bytes, the last run of a text too: every length around the
// block sizes, with an escape at each place or none, and after texts already in the output.
TEST(JsonWriter, StringEscapesAtEveryPlaceOfEveryShortLength) {
    auto reference = [](std::string_view in) {
        std::string out = "\"";
        for (unsigned char c : in) {
            if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
            else if (c == '\n') out += "\\n";
            else if (c < 0x20) out += "\\u00" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
            else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    // Lengths 0 to 40 cross the 16- and 32-byte block edges, and at == len gives the text with no
    // escape at all.
    for (std::size_t len = 0; len <= 40; ++len) {
        for (std::size_t at = 0; at <= len; ++at) {
            // '\xC3' is a lone UTF-8 lead byte, and the reference requires it to be copied as it
            // stands.
            for (char esc : {'"', '\n', '\x01', '\xC3'}) {
                std::string in(len, 'a');
                // Letters cycle from a to z, so a byte that is shifted, dropped or doubled changes
                // the output.
                for (std::size_t k = 0; k < len; ++k) in[k] = static_cast<char>('a' + k % 26);
                if (at < len) in[at] = esc;
                // Existing output before the string checks that writing appends and leaves earlier
                // bytes intact.
                std::string out = "[1,";
                json::write_string(out, in);
                ASSERT_EQ(out, "[1," + reference(in)) << "length " << len << " at " << at;
            }
        }
    }
}

TEST(JsonWriter, GeneralValuesCompactWithSortedKeys) {
    json::Object inner{{"z", 1}, {"y", json::Array{}}};
    // Keys sort by byte: "B" before "a", "a" before "ab", and the two-byte "é" last; the nested
    // object is sorted too, and no spaces are written.
    json::Object o{{"b", inner}, {"a", -3}, {"ab", 1.5}, {"B", nullptr}, {"é", "t"}};
    EXPECT_EQ(json::write(o), R"({"B":null,"a":-3,"ab":1.5,"b":{"y":[],"z":1},"é":"t"})");
    // The largest uint64 is printed exactly as an integer.
    EXPECT_EQ(json::write(json::Array{true, false, std::uint64_t{18446744073709551615u}}),
              "[true,false,18446744073709551615]");
}

TEST(JsonWriter, StreamingWriterPutsInTheCommas) {
    std::string out;
    json::Writer w(out);
    // The writer places commas between array items and between key-value pairs, a colon after each
    // key, and none inside empty containers.
    w.begin_object().key("a").value(1).key("b").begin_array().value("x").null().begin_object().end_object();
    // value(2.0) keeps ".0" as write_f64 does, and value also takes a general json::Value.
    w.begin_array().end_array().value(2.0).end_array().key("c").value(json::Value(false)).end_object();
    EXPECT_EQ(out, R"({"a":1,"b":["x",null,{},[],2.0],"c":false})");
}

}  // namespace
