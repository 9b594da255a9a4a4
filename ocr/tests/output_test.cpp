// Result lines: which keys each record writes, that texts survive a standard JSON reader, and that a record
// without a JSON form leaves no line.
#include "fixtures.hpp"
#include "ocr/output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace ocr;
using namespace ocr::testing;

namespace {

// Each line must parse as one JSON object whose keys are exactly those listed. An optional field
// that holds a value is written even when it is empty, such as an empty text or an empty date. An
// ExifData with neither field becomes an empty exif object, and absent fields leave no key.
TEST(EncodeResult, WritesExactlyThePresentFields) {
    struct Case {
        const char* name;
        OcrResult record;
        std::set<std::string> keys;
        std::set<std::string> exif_keys;
    } const cases[] = {
        {"path alone", {"p.png", {}, {}, {}, {}}, {"path"}, {}},
        {"text and confidence", {"p.png", "hi", 0.5, {}, {}}, {"path", "text", "confidence"}, {}},
        {"an empty text is present", {"p.png", "", 0.0, {}, {}}, {"path", "text", "confidence"}, {}},
        {"exif with its date only", {"p.jpg", {}, {}, ExifData{"2024-01-02T03:04:05Z", {}}, {}}, {"path", "exif"},
         {"date_taken"}},
        {"exif with its position only", {"p.jpg", {}, {}, ExifData{{}, "1.000000,2.000000"}, {}}, {"path", "exif"},
         {"gps"}},
        {"exif with both", {"p.jpg", "t", 1.0, ExifData{"", "0.000000,0.000000"}, {}},
         {"path", "text", "confidence", "exif"}, {"date_taken", "gps"}},
        {"an empty exif record is an empty object", {"p.jpg", {}, {}, ExifData{}, {}}, {"path", "exif"}, {}},
        {"a failure", {"p.png", {}, {}, {}, "Could not load image"}, {"path", "error"}, {}},
        {"the usage line", {"", {}, {}, {}, "Usage: varlo-ocr <path1> [path2] ..."}, {"path", "error"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // encode_result gives no line only for a record without a JSON form, so each of these
        // records must give one.
        const auto line = encode_result(c.record);
        ASSERT_TRUE(line);
        // A line feed inside the line would split one record in two for a line-per-record reader.
        EXPECT_EQ(line->find('\n'), std::string::npos);
        const auto parsed = nlohmann::json::parse(*line);
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(keys_of(parsed), c.keys);
        // The path key is written even when the path is empty, as in the usage line.
        EXPECT_EQ(parsed["path"], c.record.path);
        if (c.record.text) {
            EXPECT_EQ(parsed["text"], *c.record.text);
        }
        if (c.record.confidence) {
            ASSERT_TRUE(parsed["confidence"].is_number());
            // Compared exactly, so the confidence must be written with enough digits to read back
            // as the same double.
            EXPECT_EQ(parsed["confidence"].get<double>(), *c.record.confidence);
        }
        if (c.record.error) {
            EXPECT_EQ(parsed["error"], *c.record.error);
        }
        if (c.record.exif) {
            ASSERT_TRUE(parsed["exif"].is_object());
            EXPECT_EQ(keys_of(parsed["exif"]), c.exif_keys);
            if (c.record.exif->date_taken) {
                EXPECT_EQ(parsed["exif"]["date_taken"], *c.record.exif->date_taken);
            }
            if (c.record.exif->gps) {
                EXPECT_EQ(parsed["exif"]["gps"], *c.record.exif->gps);
            }
        }
    }
}

// Each path holds characters that JSON must escape or that take several UTF-8 bytes, and parsing
// the line must give back the same bytes. The text with its line feeds checks that they are
// escaped rather than written raw.
TEST(EncodeResult, TextsComeBackExactlyFromOneLine) {
    const std::string texts[] = {
        "dir/with \"quotes\" and \\backslashes\\.png",
        "control\x01\x1f\t\r\b\f.png",
        "caf\u00e9 \u65e5\u672c \U0001F600.png",
        "-leading-hyphen",
        "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto line = encode_result({text, "first line\nsecond line\n", 0.75, {}, {}});
        ASSERT_TRUE(line);
        EXPECT_EQ(line->find('\n'), std::string::npos);
        const auto parsed = nlohmann::json::parse(*line);
        EXPECT_EQ(parsed["path"], text);
        EXPECT_EQ(parsed["text"], "first line\nsecond line\n");
        EXPECT_DOUBLE_EQ(parsed["confidence"].get<double>(), 0.75);
    }
}

TEST(EncodeResult, MalformedBytesBecomeReplacementCharacters) {
    // Each byte that starts no valid sequence becomes its own U+FFFD, so the two bytes give two
    // replacement characters.
    const auto line = encode_result({"bad\xff\xfe name.png", {}, {}, {}, "Could not load image"});
    ASSERT_TRUE(line);
    const auto parsed = nlohmann::json::parse(*line);  // throws on invalid UTF-8
    EXPECT_EQ(parsed["path"], "bad\uFFFD\uFFFD name.png");
    // A character cut short is one invalid sequence, as everywhere else in the system.
    const auto cut = encode_result({"cut\xE2\x82 name.png", {}, {}, {}, "Could not load image"});
    ASSERT_TRUE(cut);
    EXPECT_EQ(nlohmann::json::parse(*cut)["path"], "cut\uFFFD name.png");
}

// A NaN or infinite confidence has no JSON number, so those two calls write nothing. The error and
// the path-only record that follow must still come out, in order.
TEST(Output, ARecordWithoutAJsonFormLeavesNoLineAndTheNextFollows) {
    CapturedLines captured;
    captured.output.output_result("nan.png", "t", std::numeric_limits<double>::quiet_NaN(), std::nullopt);
    captured.output.output_result("inf.png", "t", std::numeric_limits<double>::infinity(), std::nullopt);
    captured.output.output_error("next.png", "Could not load image");
    captured.output.output_result("fine.png", std::nullopt, std::nullopt, std::nullopt);
    // Two lines means both non-finite records were dropped whole, leaving no partial line.
    ASSERT_EQ(captured.lines.size(), 2u);
    const auto parsed = parse_lines(captured.lines);
    EXPECT_EQ(parsed[0], (nlohmann::json{{"path", "next.png"}, {"error", "Could not load image"}}));
    EXPECT_EQ(parsed[1], (nlohmann::json{{"path", "fine.png"}}));
}

// Writes into a zero-filled memory buffer, so once fclose has flushed it, the buffer reads as one
// C string holding everything written.
TEST(Output, StreamLinesEndWithOneLineFeed) {
    char buffer[512] = {};
    std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_TRUE(stream);
    Output output(stream_sink(stream));
    output.output_error("a.txt", "Unsupported file type: txt");
    output.output_result("b.png", "x\ny", 1.0, ExifData{"2024-01-02T03:04:05Z", std::nullopt});
    // Closing the stream flushes it into buffer; reading before this point would find nothing or
    // only part.
    std::fclose(stream);
    const std::string text(buffer);
    // Exactly two line feeds: one ends each record, and the one inside "x\ny" must have been
    // escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto parsed = parse_stream(text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1]["text"], "x\ny");
    EXPECT_EQ(parsed[1]["exif"]["date_taken"], "2024-01-02T03:04:05Z");
}

}  // namespace
