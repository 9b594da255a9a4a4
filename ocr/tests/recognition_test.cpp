// Text recognition: keeping and averaging lines, the bounded wait on the worker, and the Tesseract engine on
// rendered text.
#include "fixtures.hpp"
#include "ocr/recognition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

using namespace ocr;
using namespace ocr::testing;
using namespace std::chrono_literals;

namespace {

struct SummaryCase {
    const char* name;
    std::vector<TextObservation> observations;
    std::optional<std::string> text;
    std::optional<double> confidence;
};

TextObservation obs(float confidence, std::optional<std::string> text) { return {confidence, std::move(text)}; }

TEST(SummarizeObservations, KeepsConfidentLinesWithAReadingAndAveragesThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SummaryCase cases[] = {
        {"drops the line below the threshold", {obs(0.5f, "a"), obs(0.2f, "b"), obs(1.0f, "c")}, "a\nc", 0.75},
        {"keeps a line exactly at the threshold", {obs(0.3f, "x")}, "x", static_cast<double>(0.3f)},
        {"drops a line just below it", {obs(std::nextafter(0.3f, 0.0f), "x")}, std::nullopt, std::nullopt},
        {"drops a line whose confidence is not a number", {obs(nan, "x"), obs(0.9f, "y")}, "y",
         static_cast<double>(0.9f)},
        {"skips a line without a reading, also in the mean", {obs(0.4f, std::nullopt), obs(0.8f, "z")}, "z",
         static_cast<double>(0.8f)},
        {"keeps an empty reading as an empty line", {obs(1.0f, "a"), obs(1.0f, ""), obs(1.0f, "b")}, "a\n\nb", 1.0},
        {"nothing kept", {obs(0.1f, "a"), obs(0.29f, "b")}, std::nullopt, std::nullopt},
        {"no lines", {}, std::nullopt, std::nullopt},
        {"keeps readings unchanged", {obs(0.5f, "  spaced  "), obs(0.5f, "tab\there")}, "  spaced  \ntab\there",
         0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecognitionResult result = summarize_observations(c.observations);
        EXPECT_EQ(result.text, c.text);
        ASSERT_EQ(result.confidence.has_value(), c.confidence.has_value());
        if (c.confidence) {
            EXPECT_DOUBLE_EQ(*result.confidence, *c.confidence);
        }
    }
}

TEST(RecognitionDeadline, GivesTheLimitOnceForEachPartOfADensePage) {
    struct Case {
        std::size_t units;
        int limits;
    } const cases[] = {{0, 1}, {1, 1}, {40, 1}, {41, 2}, {88, 3}, {240, 6}, {60000, 6}};
    const RecognitionDeadline deadline(10s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(deadline.allowed(c.units), c.limits * 10s);
    }
}

class OcrImage : public ::testing::Test {
protected:
    Bitmap picture() const { return blank_bitmap(8, 8); }
};

TEST_F(OcrImage, ReturnsTheSummaryOfTheEngineLines) {
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{ScriptedRecognizer::Answer{
        {obs(0.5f, "first"), obs(0.1f, "noise"), obs(1.0f, "second")}}});
    const RecognitionResult result = ocr_image(picture(), {engine, 10s});
    EXPECT_EQ(result.text, "first\nsecond");
    EXPECT_DOUBLE_EQ(result.confidence.value_or(-1), 0.75);
}

TEST_F(OcrImage, FailuresGiveBothAbsent) {
    ScriptedRecognizer::Answer failing;
    failing.fail = true;
    ScriptedRecognizer::Answer throwing;
    throwing.throws = true;
    for (const auto& answer : {failing, throwing, nothing()}) {
        auto engine = std::make_shared<ScriptedRecognizer>(std::vector{answer});
        const RecognitionResult result = ocr_image(picture(), {engine, 1h});
        EXPECT_FALSE(result.text);
        EXPECT_FALSE(result.confidence);
    }
}

// The engine runs on the caller's thread and is stopped at its deadline: when the call returns, nothing of the
// recognition runs on, and the next one starts alone.
TEST_F(OcrImage, ARecognitionEndsAtItsDeadlineBeforeTheNextStarts) {
    auto dense = line("read in time", 0.9f);
    dense.until_deadline = true;
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{dense, line("next", 0.6f)});
    const RecognitionResult first = ocr_image(picture(), {engine, 50ms});
    // What the engine read before its deadline stands.
    EXPECT_EQ(first.text, "read in time");
    const RecognitionResult second = ocr_image(picture(), {engine, 10s});
    EXPECT_EQ(second.text, "next");
    EXPECT_EQ(engine->calls(), 2);
    EXPECT_EQ(engine->most_at_once(), 1);
}

TEST_F(OcrImage, ADensePageGetsALimitForEachPart) {
    // A clock that moves a second each time it is read: a page of 100 units may take three limits.
    auto dense = line("long page", 0.9f);
    dense.until_deadline = true;
    dense.units = 100;
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{dense});
    int reads = 0;
    auto clock = stepping_clock(1s);
    const RecognitionResult result =
        ocr_image(picture(), {engine, 10s, [&reads, clock] { ++reads; return clock(); }});
    EXPECT_EQ(result.text, "long page");
    // One read starts the count; the thirtieth second is the deadline.
    EXPECT_EQ(reads, 31);
}

TEST(TesseractRecognizer, ReadsRenderedLinesInOrder) {
    const auto engine = make_tesseract_recognizer();
    auto lines = engine->recognize(render_text({"The quick brown fox", "jumps over the lazy dog"}), far_deadline());
    ASSERT_TRUE(lines.has_value()) << lines.error();
    const RecognitionResult result = summarize_observations(*lines);
    ASSERT_TRUE(result.text);
    const std::string& text = *result.text;
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
    EXPECT_NE(text.find("lazy dog"), std::string::npos) << text;
    EXPECT_LT(text.find("fox"), text.find("jumps")) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "one line per text line: " << text;
    EXPECT_EQ(text.back() == '\n', false);
    ASSERT_TRUE(result.confidence);
    EXPECT_GE(*result.confidence, 0.3);
    EXPECT_LE(*result.confidence, 1.0);
    for (const auto& l : *lines) {
        EXPECT_GE(l.confidence, 0.0f);
        EXPECT_LE(l.confidence, 1.0f);
        if (l.top_candidate) {
            EXPECT_EQ(l.top_candidate->find('\n'), std::string::npos);
        }
    }
}

// A page read by a clock that moves four seconds at each line (the unit the engine reads): the ten-second limit
// passes before the third.
TEST(TesseractRecognizer, StopsAtItsDeadlineAndKeepsTheLinesReadBeforeIt) {
    const Bitmap page = render_text({"Alpha bravo charlie delta echo", "Foxtrot golf hotel india juliet",
                                     "Kilo lima mike november oscar", "Papa quebec romeo sierra tango",
                                     "Uniform victor whiskey xray yankee"},
                                    36, 1100);
    const auto engine = make_tesseract_recognizer();
    auto lines = engine->recognize(Bitmap(page), RecognitionDeadline(10s, stepping_clock(4s)));
    ASSERT_TRUE(lines.has_value()) << lines.error();
    const RecognitionResult cut = summarize_observations(*lines);
    ASSERT_TRUE(cut.text) << "what was read before the deadline is kept";
    EXPECT_NE(cut.text->find("Alpha bravo charlie delta echo"), std::string::npos) << *cut.text;
    EXPECT_EQ(cut.text->find("Kilo"), std::string::npos) << *cut.text;
    EXPECT_EQ(cut.text->find("yankee"), std::string::npos) << *cut.text;
    // The words after the deadline are left blank by the engine; no line of them, and no blank, is text.
    for (const auto& l : *lines) {
        if (!l.top_candidate) continue;
        EXPECT_FALSE(l.top_candidate->empty());
        EXPECT_NE(l.top_candidate->front(), ' ') << *l.top_candidate;
        EXPECT_NE(l.top_candidate->back(), ' ') << *l.top_candidate;
    }

    // The same engine reads the whole page when it has the time.
    auto whole = engine->recognize(Bitmap(page), far_deadline());
    ASSERT_TRUE(whole.has_value());
    EXPECT_NE(summarize_observations(*whole).text.value_or("").find("whiskey xray yankee"), std::string::npos);
}

TEST(TesseractRecognizer, FindsNothingOnABlankPicture) {
    auto lines = make_tesseract_recognizer()->recognize(blank_bitmap(400, 200), far_deadline());
    ASSERT_TRUE(lines.has_value());
    const RecognitionResult result = summarize_observations(*lines);
    EXPECT_FALSE(result.text);
    EXPECT_FALSE(result.confidence);
}

TEST(TesseractRecognizer, RefusesAMalformedBitmap) {
    Bitmap broken;
    broken.width = 10;
    broken.height = 10;
    EXPECT_FALSE(make_tesseract_recognizer()->recognize(std::move(broken), far_deadline()).has_value());
    EXPECT_FALSE(make_tesseract_recognizer()->recognize(Bitmap{}, far_deadline()).has_value());
}

TEST(BitmapSize, StaysBelowTwoToTheThirtyOneBytes) {
    struct Case {
        std::int64_t width, height;
        bool allowed;
    } const cases[] = {
        {1, 1, true},
        {23170, 23170, true},          // 2 147 395 600 bytes
        {23200, 23200, false},         // 2 152 960 000 bytes: an 11600 pt page at twice its size
        {536870911, 1, true},          // 2^31 - 4 bytes
        {536870912, 1, false},         // 2^31 bytes
        {1, 536870912, false},
        {std::int64_t{1} << 40, std::int64_t{1} << 40, false},  // the product overflows
        {0, 100, false},
        {100, 0, false},
        {-5, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(bitmap_size_allowed(c.width, c.height), c.allowed);
    }
}

// Test processes start again with one OpenMP thread, as the program does (see fixtures.cpp); the descriptor
// with which the command line was read must not live on in the started image.
TEST(RecognitionThreads, TheRestartLeavesNoDescriptorOfTheCommandLineOpen) {
    ASSERT_NE(std::getenv("OMP_THREAD_LIMIT"), nullptr);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error) continue;
        EXPECT_NE(target.filename(), "cmdline") << entry.path() << " -> " << target;
    }
}

}  // namespace
