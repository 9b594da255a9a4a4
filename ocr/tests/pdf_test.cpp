// PDF recognition: page sizes, joining page texts, trimming, and whole documents through Poppler with the real
// engine or a scripted one.
#include "fixtures.hpp"
#include "ocr/pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>

using namespace ocr;
using namespace ocr::testing;
using namespace std::chrono_literals;

namespace {

// page_pixel_size doubles each side and truncates toward zero: 100.3 becomes 200.6 and then 200,
// 50.9 becomes 101.8 and then 101, and 0.4 becomes 0. It refuses a side that is not finite or
// whose doubled value does not fit in int64; 2^61 doubled is 2^62, which fits.
TEST(PagePixelSize, DoublesAndTruncatesOrRefuses) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double width, height;
        std::optional<std::pair<std::int64_t, std::int64_t>> pixels;
    } const cases[] = {
        {612, 792, std::pair<std::int64_t, std::int64_t>{1224, 1584}},
        {100.3, 50.9, std::pair<std::int64_t, std::int64_t>{200, 101}},
        {0, 0, std::pair<std::int64_t, std::int64_t>{0, 0}},
        {0.4, 0.49, std::pair<std::int64_t, std::int64_t>{0, 0}},
        {inf, 10, std::nullopt},
        {10, nan, std::nullopt},
        {std::numeric_limits<double>::max(), 10, std::nullopt},  // doubled, it is no longer finite
        {std::ldexp(1.0, 62), 10, std::nullopt},                 // doubled, it reaches 2^63
        {std::ldexp(1.0, 61), 1, std::pair<std::int64_t, std::int64_t>{std::int64_t{1} << 62, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto size = page_pixel_size(c.width, c.height);
        // Presence is checked first, so the dereferences below run only when both sides have a
        // size.
        ASSERT_EQ(size.has_value(), c.pixels.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.pixels->first);
            EXPECT_EQ(size->height, c.pixels->second);
        }
    }
}

// Builds one page's recognition result; an absent text stands for a page that gave none.
RecognitionResult page(std::optional<std::string> text, std::optional<double> confidence) {
    return {std::move(text), confidence};
}

TEST(PageTextJoiner, JoinsPagesThatGaveTextAndAveragesOverThem) {
    struct Case {
        const char* name;
        std::vector<RecognitionResult> pages;
        std::optional<std::string> text;
        std::optional<double> confidence;
    } const cases[] = {
        {"a page without text is not counted", {page("A", 0.75), page({}, {}), page("B", 0.25)}, "A\nB", 0.5},
        {"only the first page gave text", {page("only", 0.9), page({}, {}), page({}, {})}, "only", 0.9},
        {"a page of white space counts in the mean", {page("   ", 1.0), page("X", 0.5)}, "X", 0.75},
        {"white space between pages stays", {page("A", 1.0), page("  ", 1.0), page("B", 1.0)}, "A\n  \nB", 1.0},
        {"text inside a page is not trimmed", {page("one\n\ntwo ", 0.6)}, "one\n\ntwo", 0.6},
        {"an empty text contributes nothing", {page("", 1.0), page("Z", 0.4)}, "Z", 0.4},
        {"white space alone gives nothing", {page(" \n ", 0.9)}, std::nullopt, std::nullopt},
        {"no pages", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh joiner for each case, since add builds up state that finish reads.
        PageTextJoiner joiner;
        for (const auto& p : c.pages) joiner.add(p);
        const RecognitionResult result = joiner.finish();
        EXPECT_EQ(result.text, c.text);
        ASSERT_EQ(result.confidence.has_value(), c.confidence.has_value());
        if (c.confidence) {
            EXPECT_DOUBLE_EQ(*result.confidence, *c.confidence);
        }
    }
}

// Removes characters that Unicode counts as white space, no-break spaces and separators included,
// from both ends. Zero-width space, inner runs and bytes that are not valid UTF-8 are kept.
TEST(TrimWhitespaceAndNewlines, RemovesUnicodeSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"  text \n", "text"},
        {"\t\r\n\v\f x", "x"},
        {"\u00a0\u2003word\u3000\u2028", "word"},  // no-break, em and ideographic spaces, line separator
        {"\u0085next\u202f", "next"},
        {"a  b\n\nc", "a  b\n\nc"},
        {"   ", ""},
        {"", ""},
        {"\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // not white space
        {"caf\u00e9 ", "caf\u00e9"},
        {" \xff\xfe ", "\xff\xfe"},  // malformed bytes are kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trim_whitespace_and_newlines(c.in), c.out);
    }
}

// A page drawn at twice its size, with all the time it needs.
std::optional<Bitmap> draw(const PdfPage& page, PixelSize size) {
    // The deadline is an hour ahead, which keeps time out of the checks that use this helper.
    return page.render(size, pdf_render_scale, std::chrono::steady_clock::now() + 1h);
}

class PdfDocumentTest : public ::testing::Test {
protected:
    // Runs process_pdf into captured lines and parses the result only when exactly one line was
    // written. Any other count gives nothing, which fails the ASSERT in each caller.
    std::optional<nlohmann::json> only_line(const std::string& path, const Recognition& recognition) {
        CapturedLines captured;
        process_pdf(path, recognition, captured.output);
        if (captured.lines.size() != 1) return std::nullopt;
        return nlohmann::json::parse(captured.lines.front());
    }
    Scratch scratch;
};

// Uses the real engine on two pages. The text of the first page must come before the text of the
// second, and the trimmed whole must not end in a line feed.
TEST_F(PdfDocumentTest, RecognisesEveryPageInOrder) {
    const std::string path = scratch.file("two.pdf");
    write_pdf(path, {{420, 300, {"Quarterly report", "first page"}}, {420, 300, {"Closing remarks"}}});
    const auto line = only_line(path, {make_tesseract_recognizer(), default_recognition_limit});
    ASSERT_TRUE(line);
    EXPECT_EQ(keys_of(*line), (std::set<std::string>{"path", "text", "confidence"}));
    EXPECT_EQ((*line)["path"], path);
    const std::string text = (*line)["text"];
    EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;
    EXPECT_NE(text.find("Closing remarks"), std::string::npos) << text;
    EXPECT_LT(text.find("first page"), text.find("Closing")) << text;
    EXPECT_NE(text.back(), '\n');
    const double confidence = (*line)["confidence"];
    // A loose lower bound, since the real engine's confidence on rendered text varies.
    EXPECT_GE(confidence, 0.3);
    EXPECT_LE(confidence, 1.0);
}

// Pages with no words give no text, so neither text nor confidence is written.
TEST_F(PdfDocumentTest, BlankPagesGiveThePathAlone) {
    const std::string path = scratch.file("blank.pdf");
    write_pdf(path, {{300, 300, {}}, {300, 300, {}}});
    const auto line = only_line(path, {make_tesseract_recognizer(), default_recognition_limit});
    ASSERT_TRUE(line);
    EXPECT_EQ(keys_of(*line), (std::set<std::string>{"path"}));
}

// 51 answers are scripted so that a 51st page would be recognised if it were asked for; the engine
// must be called 50 times, and page51 must not appear.
TEST_F(PdfDocumentTest, OnlyTheFirstFiftyPagesAreRecognised) {
    const std::string path = scratch.file("long.pdf");
    std::vector<PdfPageFixture> pages(51, PdfPageFixture{50, 50, {}});
    write_pdf(path, pages);
    std::vector<ScriptedRecognizer::Answer> answers;
    for (int i = 1; i <= 51; ++i) answers.push_back(line("page" + std::to_string(i), 0.5f));
    auto engine = std::make_shared<ScriptedRecognizer>(answers);
    const auto result = only_line(path, {engine, 10s});
    ASSERT_TRUE(result);
    EXPECT_EQ(engine->calls(), 50);
    const std::string text = (*result)["text"];
    // "page1\npage2\n" is twelve characters: each page's text followed by its joining line feed.
    EXPECT_EQ(text.substr(0, 12), "page1\npage2\n");
    EXPECT_NE(text.find("\npage50"), std::string::npos);
    EXPECT_EQ(text.find("page51"), std::string::npos);
}

// The middle page's answer holds back until the deadline, and what it read by then still counts.
// The mean is (0.75 + 1.0 + 0.5) / 3 = 0.75. A most_at_once of 1 shows that pages go through the
// engine one at a time.
TEST_F(PdfDocumentTest, APageThatRunsOutOfTimeGivesWhatWasReadAndTheNextPagesFollow) {
    const std::string path = scratch.file("three.pdf");
    write_pdf(path, std::vector<PdfPageFixture>(3, PdfPageFixture{40, 40, {}}));
    auto dense = line("read in time", 1.0f);
    dense.until_deadline = true;
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{line("A", 0.75f), dense, line("B", 0.5f)});
    const auto result = only_line(path, {engine, 50ms});
    EXPECT_EQ(engine->calls(), 3);
    EXPECT_EQ(engine->most_at_once(), 1);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["text"], "A\nread in time\nB");
    EXPECT_DOUBLE_EQ((*result)["confidence"].get<double>(), 0.75);
}

// The media box reads back as written. The engine then receives 100.3 x 50.9 as 200 x 101, and 200
// x 100 as 400 x 200.
TEST_F(PdfDocumentTest, PagesAreDrawnAtTwiceTheMediaBoxTruncated) {
    const std::string path = scratch.file("odd.pdf");
    write_pdf(path, {{100.3, 50.9, {}}, {200, 100, {}}});
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->page_count(), 2);
    const PageBox box = document->page(0)->media_box();
    EXPECT_NEAR(box.width, 100.3, 1e-6);
    EXPECT_NEAR(box.height, 50.9, 1e-6);

    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{nothing()});
    ASSERT_TRUE(only_line(path, {engine, 10s}));
    EXPECT_EQ(engine->sizes(), (std::vector<std::pair<int, int>>{{200, 101}, {400, 200}}));
}

TEST_F(PdfDocumentTest, TheWholeMediaBoxIsDrawnWhateverTheCropBox) {
    const std::string path = scratch.file("cropped.pdf");
    // Text in the upper and in the lower half of a 200 x 200 page; the crop box keeps the lower half only.
    write_pdf(path, {{200, 200, {"TOP", "", "LOW"}}});
    // A crop box over the lower 100 points of the 200-point page, in PDF coordinates whose origin
    // is the bottom left.
    add_to_first_page(path, "/CropBox [0 0 200 100]");
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    const auto bitmap = draw(*document->page(0), {400, 400});
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 400);
    ASSERT_EQ(bitmap->height, 400);
    // Counts the pixels in rows from to to, over the full width, whose first byte is below 128;
    // each pixel takes four bytes.
    auto dark_pixels = [&](int from, int to) {
        int dark = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < bitmap->width; ++x)
                if (bitmap->pixels[(static_cast<std::size_t>(y) * bitmap->width + x) * 4] < 128) ++dark;
        return dark;
    };
    // Rows 0 to 199 of the 400-pixel bitmap are the page's top half, which lies outside the crop
    // box.
    EXPECT_GT(dark_pixels(0, 200), 100) << "the text outside the crop box is drawn";
    EXPECT_GT(dark_pixels(200, 400), 100) << "the text inside the crop box is drawn where it lies";
    const auto result = only_line(path, {make_tesseract_recognizer(), default_recognition_limit});
    ASSERT_TRUE(result);
    const std::string text = result->value("text", "");
    EXPECT_NE(text.find("TOP"), std::string::npos) << text;
    EXPECT_NE(text.find("LOW"), std::string::npos) << text;
}

// Three 10-point squares, red, green and blue, on a 30 x 10 page drawn at 60 x 20. The pixel
// checked sits at row 10, column 20i + 10, the middle of each square's 20-pixel band. Its bytes
// must be red, green and blue, then alpha 255, in that order.
TEST_F(PdfDocumentTest, ColoursKeepTheirChannels) {
    const std::string path = scratch.file("colours.pdf");
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 30, 10);
    cairo_t* cr = cairo_create(surface);
    const double colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
        cairo_rectangle(cr, 10 * i, 0, 10, 10);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface writes out the PDF file before it is opened below.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    const auto bitmap = draw(*PdfDocument::open(path)->page(0), {60, 20});
    ASSERT_TRUE(bitmap);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t* pixel = &bitmap->pixels[(10 * 60 + 20 * i + 10) * 4];
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel[c], colours[i][c] * 255);
        EXPECT_EQ(pixel[3], 255);
    }
}

// The locked file needs a user password, so it cannot be opened and gives only the load error. The
// owner-only file has an empty user password and is read like the plain one.
TEST_F(PdfDocumentTest, ALockedDocumentGivesTheLoadErrorAndOneWithoutUserPasswordIsRead) {
    const std::string plain = scratch.file("plain.pdf");
    write_pdf(plain, {{420, 200, {"Annual figures"}}});
    ASSERT_TRUE(encrypt_pdf(plain, scratch.file("locked.pdf"), "secret", "owner")) << "qpdf is needed";
    ASSERT_TRUE(encrypt_pdf(plain, scratch.file("owner-only.pdf"), "", "owner"));
    const Recognition recognition{make_tesseract_recognizer(), default_recognition_limit};

    const auto locked = only_line(scratch.file("locked.pdf"), recognition);
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, (nlohmann::json{{"path", scratch.file("locked.pdf")}, {"error", "Could not load PDF"}}));

    const auto open = only_line(scratch.file("owner-only.pdf"), recognition);
    ASSERT_TRUE(open);
    EXPECT_NE(open->value("text", "").find("Annual figures"), std::string::npos) << open->dump();
}

// The first page is drawn at twice its size, 840 x 400. The giant page must shrink to a square
// that stays within max_recognition_pixels yet covers more than 99 percent of it.
TEST_F(PdfDocumentTest, APageLargerThanThePixelBudgetIsDrawnSmaller) {
    const std::string path = scratch.file("giant.pdf");
    // 11600 pt drawn at twice its size would be 23200 x 23200 pixels, more than 2^31 bytes.
    write_pdf(path, {{420, 200, {"Before the giant"}}, {11600, 11600, {"Giant words"}}, {420, 200, {}}});
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{nothing()});
    ASSERT_TRUE(only_line(path, {engine, 10s}));
    const auto sizes = engine->sizes();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], (std::pair{840, 400}));
    EXPECT_EQ(sizes[1].first, sizes[1].second);
    EXPECT_LE(std::int64_t{sizes[1].first} * sizes[1].second, max_recognition_pixels);
    EXPECT_GT(std::int64_t{sizes[1].first} * sizes[1].second, max_recognition_pixels * 99 / 100);

    // Drawn smaller, the page still shows what it holds where it lies: its words near the top left corner.
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    // At scale 0.1, the 11600-point page fits 1160 x 1160 exactly. Dark pixels (first byte under
    // 200) in the 40 x 20 corner show that the words were scaled in place rather than cut off.
    const auto smaller = document->page(1)->render({1160, 1160}, 0.1, std::chrono::steady_clock::now() + 1h);
    ASSERT_TRUE(smaller);
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            if (smaller->pixels[(static_cast<std::size_t>(y) * smaller->width + x) * 4] < 200) ++dark;
    EXPECT_GT(dark, 5);
    // A bitmap the engine could not address is still never made.
    EXPECT_FALSE(draw(*document->page(1), {23200, 23200}));
}

// Only the third page has an area, so only it reaches the engine, drawn at 200 x 100. Pages with
// an empty media box, whether their own or inherited, are skipped without an error.
TEST_F(PdfDocumentTest, APageWithAnEmptyMediaBoxIsSkipped) {
    const std::string path = scratch.file("empty-box.pdf");
    // The second page inherits the empty box from the page tree; the third has a size of its own.
    write_raw_pdf(path, {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 0 0] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 6 0 R >>",
        "<< >>\nstream\n0 0 m 10 10 l S\nendstream",
    });
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{line("only the sized page", 0.8f)});
    const auto result = only_line(path, {engine, 10s});
    ASSERT_TRUE(result);
    EXPECT_EQ(engine->sizes(), (std::vector<std::pair<int, int>>{{200, 100}}));
    EXPECT_EQ((*result)["text"], "only the sized page");
}

// Each nesting level draws the level below it twice.
TEST_F(PdfDocumentTest, DrawingThatRunsPastItsDeadlineIsCutShortAndThePageSkipped) {
    const std::string path = scratch.file("nested.pdf");
    write_nested_forms_pdf(path, 40);
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    // Two to the power forty strokes would take years; the deadline ends the drawing.
    EXPECT_FALSE(document->page(0)->render({600, 600}, pdf_render_scale, std::chrono::steady_clock::now() + 200ms));
    // A few levels draw in time, and give the page.
    write_nested_forms_pdf(path, 3);
    EXPECT_TRUE(draw(*PdfDocument::open(path)->page(0), {600, 600}));
}

// If process_pdf blocks while opening the FIFO, the 30-second wait runs out; the test then
// releases the reader, so that get can return and the failure is reported.
TEST_F(PdfDocumentTest, AFifoNamedLikeAPdfIsRefusedWithoutWaitingForAWriter) {
    const std::string path = scratch.file("x.pdf");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{line("never", 1.0f)});
    auto pending = std::async(std::launch::async, [&] { return only_line(path, {engine, 10s}); });
    if (pending.wait_for(30s) != std::future_status::ready) {
        // Let the blocked reader go: a writer that comes and leaves gives it the end of the file.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking write open of a FIFO fails when no reader has it open, so there is only
        // something to close when the open succeeded.
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "opening the FIFO waited for a writer";
    }
    const auto result = pending.get();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["error"], "Could not load PDF");
    // The FIFO gives the load error without any page reaching the engine.
    EXPECT_EQ(engine->calls(), 0);
}

// A 300 x 100 page turned by 90 degrees is 100 x 300 upright, which drawn at twice its size gives
// 200 x 600.
TEST_F(PdfDocumentTest, APageTurnedByAQuarterIsDrawnUprightInTheTurnedSize) {
    const std::string path = scratch.file("turned.pdf");
    write_pdf(path, {{300, 100, {}}});
    add_to_first_page(path, "/Rotate 90");
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{nothing()});
    ASSERT_TRUE(only_line(path, {engine, 10s}));
    EXPECT_EQ(engine->sizes(), (std::vector<std::pair<int, int>>{{200, 600}}));
}

// A size with a zero side gives no bitmap, and an index past the last page gives no page.
TEST_F(PdfDocumentTest, ABitmapWithoutPixelsIsNotMade) {
    const std::string path = scratch.file("one.pdf");
    write_pdf(path, {{100, 100, {}}});
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    auto first = document->page(0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(draw(*first, {0, 0}));
    EXPECT_FALSE(draw(*first, {200, 0}));
    const auto drawn = draw(*first, {200, 200});
    ASSERT_TRUE(drawn);
    // The blank page is opaque white everywhere.
    for (std::uint8_t byte : drawn->pixels) ASSERT_EQ(byte, 255);
    EXPECT_FALSE(document->page(1));
}

// Text that is no PDF, an empty file, the first 20 bytes of a real PDF, a directory and an absent
// path must each give only the path and the load error.
TEST_F(PdfDocumentTest, WhatIsNoPdfGivesTheLoadError) {
    std::ofstream(scratch.file("fake.pdf")) << "just some words, no document";
    std::ofstream(scratch.file("empty.pdf")).close();
    write_pdf(scratch.file("whole.pdf"), {{612, 792, {"cut"}}});
    {
        std::ifstream in(scratch.file("whole.pdf"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(scratch.file("truncated.pdf"), std::ios::binary) << bytes.substr(0, 20);
    }
    std::filesystem::create_directory(scratch.dir() / "folder.pdf");
    // One engine is shared by all five cases, so its final call count of zero covers them all.
    auto engine = std::make_shared<ScriptedRecognizer>(std::vector{line("never", 1.0f)});
    for (const char* name : {"fake.pdf", "empty.pdf", "truncated.pdf", "folder.pdf", "missing.pdf"}) {
        SCOPED_TRACE(name);
        const auto result = only_line(scratch.file(name), {engine, 10s});
        ASSERT_TRUE(result);
        EXPECT_EQ(keys_of(*result), (std::set<std::string>{"path", "error"}));
        EXPECT_EQ((*result)["error"], "Could not load PDF");
    }
    EXPECT_EQ(engine->calls(), 0);
}

}  // namespace
