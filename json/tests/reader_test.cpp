// Reader tests: general values read and written back, the syntax errors with their positions, the nesting
// budget, and the record machinery on a small record of every field kind.
#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {

std::string outcome(std::string_view text) {
    auto v = json::parse_value(text);
    return v ? "OK " + json::write(*v) : "ERR " + v.error();
}

struct Case {
    std::string_view input;
    std::string_view expected;
};

const Case kValueCases[] = {
    // Numbers keep their kind: u64, i64, or f64 for fractions, exponents, minus zero and out-of-range integers.
    {"1", "OK 1"},
    {"-3", "OK -3"},
    {"-0", "OK -0.0"},
    {"1.50", "OK 1.5"},
    {"1e16", "OK 1e16"},
    {"1E+2", "OK 100.0"},
    {"18446744073709551615", "OK 18446744073709551615"},
    {"18446744073709551616", "OK 1.8446744073709552e19"},
    {"-9223372036854775808", "OK -9223372036854775808"},
    {"-9223372036854775809", "OK -9.223372036854776e18"},
    {"1e-400", "OK 0.0"},
    {"0e2147483648", "OK 0.0"},
    // Floats are rounded correctly, also beyond 17 digits.
    {"9007199254740993.0", "OK 9007199254740992.0"},
    {"9007199254740993.000000000000000000001", "OK 9007199254740994.0"},
    {"1.7976931348623157e308", "OK 1.7976931348623157e308"},
    {"17976931348623159e292", "ERR number out of range at line 1 column 21"},
    {"0.00000000001e-320", "OK 0.0"},
    {"-1e-400", "OK -0.0"},
    {"\"a\\u00e9\\ud83d\\ude00\\/\\b\"", "OK \"aé😀/\\b\""},
    {"{\"b\":1,\"a\":2,\"a\":3}", "OK {\"a\":3,\"b\":1}"},
    {" \t\r\n[true,false,null] \n", "OK [true,false,null]"},
    // Whole-text errors.
    {"", "ERR EOF while parsing a value at line 1 column 0"},
    {"   ", "ERR EOF while parsing a value at line 1 column 3"},
    {"1 2", "ERR trailing characters at line 1 column 3"},
    {"123abc", "ERR trailing characters at line 1 column 4"},
    {"\xef\xbb\xbf" "1", "ERR expected value at line 1 column 1"},
    {"\f1", "ERR expected value at line 1 column 1"},
    // Containers.
    {"[1,]", "ERR trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
    {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
    {"{1:1}", "ERR key must be a string at line 1 column 2"},
    {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
    {"[", "ERR EOF while parsing a list at line 1 column 1"},
    {"{", "ERR EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "ERR EOF while parsing an object at line 1 column 4"},
    {"[\"a\",", "ERR EOF while parsing a value at line 1 column 5"},
    {"[1,\n2,\n 3 x", "ERR expected `,` or `]` at line 3 column 4"},
    // Literals and numbers.
    {"nul", "ERR EOF while parsing a value at line 1 column 3"},
    {"nan", "ERR expected ident at line 1 column 2"},
    {"01", "ERR invalid number at line 1 column 2"},
    {"1.", "ERR EOF while parsing a value at line 1 column 2"},
    {"1.x", "ERR invalid number at line 1 column 3"},
    {"-", "ERR EOF while parsing a value at line 1 column 1"},
    {"-x", "ERR invalid number at line 1 column 2"},
    {"1e", "ERR EOF while parsing a value at line 1 column 2"},
    {"1e400", "ERR number out of range at line 1 column 5"},
    {"1e2147483648", "ERR number out of range at line 1 column 12"},
    // Strings.
    {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
    {"\"\\x\"", "ERR invalid escape at line 1 column 3"},
    {"\"\\u12\"", "ERR EOF while parsing a string at line 1 column 6"},
    {"\"\\u12G4\"", "ERR invalid escape at line 1 column 6"},
    {"\"\\uDE00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD83Dx\"", "ERR unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD83D\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\tb\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xff\"", "ERR invalid unicode code point at line 1 column 3"},
    {"\"\xed\xa0\x80\"", "ERR invalid unicode code point at line 1 column 5"},
    {"\"\xc0\xaf\"", "ERR invalid unicode code point at line 1 column 4"},
    // The text is checked once it is complete: an escape error after a bad byte comes first.
    {"\"\xff\\x\"", "ERR invalid escape at line 1 column 4"},
    {"\"\xff\\n\xc3\"", "ERR invalid unicode code point at line 1 column 6"},
};

TEST(JsonValue, ReadsAndWritesBackOrFails) {
    for (const auto& c : kValueCases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// Digits are read eight at a time where the significand has room: numbers of every length of integer part and
// fraction, with random digits and now and then an exponent, against the standard library's reading of the text.
TEST(JsonValue, NumbersOfEveryLengthReadAsTheirValue) {
    std::mt19937_64 rng(3);
    for (int int_len = 1; int_len <= 22; ++int_len) {
        for (int frac_len = 0; frac_len <= 22; ++frac_len) {
            for (int round = 0; round < 20; ++round) {
                std::string t(1, static_cast<char>('1' + rng() % 9));
                for (int k = 1; k < int_len; ++k) t += static_cast<char>('0' + rng() % 10);
                if (frac_len > 0) t += '.';
                for (int k = 0; k < frac_len; ++k) t += static_cast<char>('0' + rng() % 10);
                if (round % 4 == 3) t += "e-7";
                auto v = json::parse_value("[" + t + "]");
                ASSERT_TRUE(v.has_value()) << t << ": " << v.error();
                const json::Value& n = v->as_array().at(0);
                std::uint64_t u = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), u);
                if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
                    ASSERT_TRUE(n.is_u64()) << t;
                    EXPECT_EQ(n.as_u64(), u) << t;
                } else {
                    double d = 0;
                    std::from_chars(t.data(), t.data() + t.size(), d);
                    ASSERT_TRUE(n.is_f64()) << t;
                    EXPECT_EQ(n.as_f64(), d) << t;
                }
            }
        }
    }
}

TEST(JsonValue, NestingBudgetAllowsAtMost127Levels) {
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(json::parse_value(nested(127)).has_value());
    EXPECT_EQ(outcome(nested(128)), "ERR recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(outcome(objects), "ERR recursion limit exceeded at line 1 column 636");
}

TEST(JsonValue, BuiltValuesCompareEqualToReadOnes) {
    json::Object o;
    o["n"] = -2;
    o["u"] = 7u;
    o["list"] = json::Array{1.5, "x", nullptr, true};
    EXPECT_EQ(json::parse_value(R"({"u":7,"n":-2,"list":[1.5,"x",null,true]})").value(), json::Value(o));
}

// A record with one field of every kind the engine records use.
struct Tag {
    std::string name;
    bool on = false;
};
struct Sample {
    std::string text;
    std::optional<std::uint64_t> size;
    std::vector<Tag> tags;
    std::uint32_t count = 0;
    double score = 0;
    std::optional<std::string> note;  // defaulted
};

}  // namespace

template <>
struct json::RecordTraits<Tag> {
    static constexpr std::string_view name = "Tag";
    static constexpr auto fields = std::array{field<&Tag::name>("name"), field<&Tag::on>("on")};
};
template <>
struct json::RecordTraits<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::array{
        field<&Sample::text>("text"),     field<&Sample::size>("size", Need::optional),
        field<&Sample::tags>("tags"),     field<&Sample::count>("count"),
        field<&Sample::score>("score"),   field<&Sample::note>("note", Need::defaulted),
    };
};

namespace {

std::string sample_outcome(std::string_view text) {
    auto v = json::read_record<Sample>(text);
    return v ? "OK " + json::write_record(*v) : "ERR " + v.error();
}

const Case kRecordCases[] = {
    {R"({"score":2,"count":4,"tags":[{"on":true,"name":"t"}],"text":"x"})",
     R"(OK {"text":"x","size":null,"tags":[{"name":"t","on":true}],"count":4,"score":2.0,"note":null})"},
    {R"(["x",5,[["t",false]],4,0.5,"n"])",
     R"(OK {"text":"x","size":5,"tags":[{"name":"t","on":false}],"count":4,"score":0.5,"note":"n"})"},
    // The defaulted last field may be left out of the array; the optional one may not.
    {R"(["x",null,[],0,1])", R"(OK {"text":"x","size":null,"tags":[],"count":0,"score":1.0,"note":null})"},
    {R"(["x"])", "ERR invalid length 1, expected struct Sample with 6 elements at line 1 column 5"},
    {R"(["x",null,[],0,1,null,2])", "ERR trailing characters at line 1 column 23"},
    {R"(["x",null,[],0,1,null,])", "ERR trailing comma at line 1 column 23"},
    // Missing fields are looked for in field order, after the closing brace.
    {R"({"score":1})", "ERR missing field `text` at line 1 column 11"},
    {R"({"text":"x","tags":[],"score":1})", "ERR missing field `count` at line 1 column 32"},
    {R"({"text":"x","size":null,"size":1})", "ERR duplicate field `size` at line 1 column 30"},
    {R"({"Text":"x"})", "ERR missing field `text` at line 1 column 12"},
    // Field types.
    {R"({"text":1})", "ERR invalid type: integer `1`, expected a string at line 1 column 9"},
    {R"({"text":null})", "ERR invalid type: null, expected a string at line 1 column 12"},
    {R"({"text":"x","size":-1})", "ERR invalid value: integer `-1`, expected u64 at line 1 column 21"},
    {R"({"text":"x","size":3.0})", "ERR invalid type: floating point `3`, expected u64 at line 1 column 22"},
    {R"({"text":"x","size":1e20})",
     "ERR invalid type: floating point `100000000000000000000`, expected u64 at line 1 column 23"},
    {R"({"text":"x","count":4294967296})", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
    {R"({"text":"x","tags":null})", "ERR invalid type: null, expected a sequence at line 1 column 23"},
    {R"({"text":"x","tags":{}})", "ERR invalid type: map, expected a sequence at line 1 column 19"},
    {R"({"text":"x","tags":[3]})", "ERR invalid type: integer `3`, expected struct Tag at line 1 column 21"},
    {R"({"text":"x","tags":[{"name":"t","on":"true"}]})",
     "ERR invalid type: string \"true\", expected a boolean at line 1 column 43"},
    {R"({"text":["a\n\u0301"]})", "ERR invalid type: sequence, expected a string at line 1 column 8"},
    {R"({"text":"x","count":"a\n\u0301\u00ad\u0007é"})",
     R"(ERR invalid type: string "a\n\u{301}\u{ad}\u{7}é", expected u32 at line 1 column 45)"},
    {"null", "ERR invalid type: null, expected struct Sample at line 1 column 4"},
    // Unknown keys are skipped whatever their shape, deeper than the nesting budget too, but must be JSON.
    {R"({"x":[1,{"a":[]}],"text":"x","tags":[],"count":0,"score":0})",
     R"(OK {"text":"x","size":null,"tags":[],"count":0,"score":0.0,"note":null})"},
    {R"({"x":[1,]})", "ERR expected value at line 1 column 9"},
    {R"({"x":1.})", "ERR invalid number at line 1 column 8"},
    // A point needs a digit after it, after an integer too long for 64 bits too, read or skipped.
    {R"({"x":18446744073709551616.})", "ERR invalid number at line 1 column 27"},
    {R"({"text":"x","tags":[],"count":0,"score":18446744073709551616.})", "ERR invalid number at line 1 column 62"},
    {R"({"text":"x","tags":[],"count":0,"score":184467440737095516160.})", "ERR invalid number at line 1 column 63"},
    {"{\"x\":\"\x01\"}", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
    {R"({"x":"\uDE00"})", "ERR missing field `text` at line 1 column 14"},
};

TEST(JsonRecord, ReadsBothFormsAndFailsLikeTheEngineReader) {
    for (const auto& c : kRecordCases) EXPECT_EQ(sample_outcome(c.input), c.expected) << "input: " << c.input;
}

// A record puts a short text straight in with its key, a long one (past the part the string writer takes at a
// time) through the writer: both as the string writer writes them, at the length where the way changes.
TEST(JsonRecord, WritesTextsOfEveryLengthAsTheStringWriter) {
    for (std::size_t len : {0, 1, 15, 16, 17, 4095, 4096, 4097, 9000}) {
        Sample s;
        s.text = std::string(len, 'a');
        for (std::size_t k = 7; k < len; k += 13) s.text[k] = k % 2 ? '"' : '\n';
        s.note = s.text + "\x01";
        std::string text, note;
        json::write_string(text, s.text);
        json::write_string(note, *s.note);
        EXPECT_EQ(json::write_record(s),
                  R"({"text":)" + text + R"(,"size":null,"tags":[],"count":0,"score":0.0,"note":)" + note + "}")
            << "length " << len;
    }
}

TEST(JsonRecord, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
    const std::string tail = R"(,"text":"x","tags":[],"count":0,"score":0})";
    std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + tail;
    EXPECT_TRUE(json::read_record<Sample>(deep).has_value());

    // Ten megabytes of open brackets must end in an error text, not a stack overflow.
    std::string flood = R"({"x":)" + std::string(10u << 20, '[');
    EXPECT_EQ(sample_outcome(flood),
              "ERR EOF while parsing a list at line 1 column " + std::to_string(flood.size()));
}

}  // namespace
