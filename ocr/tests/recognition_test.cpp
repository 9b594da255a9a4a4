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

class OcrImage : public ::testing::Test {
protected:
    void TearDown() override { wait_for_recognitions(); }
    std::shared_ptr<const Bitmap> picture = std::make_shared<const Bitmap>(blank_bitmap(8, 8));
};

TEST_F(OcrImage, ReturnsTheSummaryOfTheEngineLines) {
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{ScriptedRecognizer::Answer{
        {obs(0.5f, "first"), obs(0.1f, "noise"), obs(1.0f, "second")}}});
    const RecognitionResult result = ocr_image(picture, {engine, 10s});
    EXPECT_EQ(result.text, "first\nsecond");
    EXPECT_DOUBLE_EQ(result.confidence.value_or(-1), 0.75);
}

TEST_F(OcrImage, FailuresGiveBothAbsentWithoutWaitingForTheLimit) {
    for (auto answer : {ScriptedRecognizer::Answer{{}, true}, ScriptedRecognizer::Answer{{}, false, false, true},
                        nothing()}) {
        auto engine = std::make_shared<ScriptedRecognizer>(std::vector{answer});
        const auto start = std::chrono::steady_clock::now();
        const RecognitionResult result = ocr_image(picture, {engine, 1h});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1h);
        EXPECT_FALSE(result.text);
        EXPECT_FALSE(result.confidence);
    }
}

TEST_F(OcrImage, ALateRecognitionIsDroppedAndFinishesOnItsOwn) {
    auto held = line("late text", 0.9f);
    held.hold = true;
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{held});
    std::weak_ptr<const Bitmap> watched;
    {
        auto image = std::make_shared<const Bitmap>(blank_bitmap(4, 4));
        watched = image;
        const RecognitionResult result = ocr_image(std::move(image), {engine, 50ms});
        EXPECT_FALSE(result.text);
        EXPECT_FALSE(result.confidence);
    }
    // The caller has let go of everything; the worker still owns the picture it is reading.
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(recognitions_in_flight(), 1u);
    engine->release();
    wait_for_recognitions();
    EXPECT_EQ(recognitions_in_flight(), 0u);
    EXPECT_TRUE(watched.expired());
}

TEST_F(OcrImage, LaterCallsRunBesideARecognitionThatTimedOut) {
    auto held = line("slow", 0.9f);
    held.hold = true;
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{held, line("quick", 0.6f)});
    EXPECT_FALSE(ocr_image(picture, {engine, 20ms}).text);
    // On a loaded machine the first worker may not have reached the engine within its 20 ms; the scripted answers
    // go out in call order, so the second call must not overtake it.
    while (engine->calls() < 1) std::this_thread::sleep_for(1ms);
    const RecognitionResult second = ocr_image(picture, {engine, 10s});
    EXPECT_EQ(second.text, "quick");
    engine->release();
}

TEST(TesseractRecognizer, ReadsRenderedLinesInOrder) {
    const auto engine = make_tesseract_recognizer();
    const Bitmap picture = render_text({"The quick brown fox", "jumps over the lazy dog"});
    auto lines = engine->recognize(picture);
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

TEST(TesseractRecognizer, FindsNothingOnABlankPicture) {
    auto lines = make_tesseract_recognizer()->recognize(blank_bitmap(400, 200));
    ASSERT_TRUE(lines.has_value());
    const RecognitionResult result = summarize_observations(*lines);
    EXPECT_FALSE(result.text);
    EXPECT_FALSE(result.confidence);
}

TEST(TesseractRecognizer, RefusesAMalformedBitmap) {
    Bitmap broken;
    broken.width = 10;
    broken.height = 10;
    EXPECT_FALSE(make_tesseract_recognizer()->recognize(broken).has_value());
    EXPECT_FALSE(make_tesseract_recognizer()->recognize(Bitmap{}).has_value());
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
    ASSERT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "1");
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error) continue;
        EXPECT_NE(target.filename(), "cmdline") << entry.path() << " -> " << target;
    }
}

}  // namespace
