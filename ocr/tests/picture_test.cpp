// Picture sources: each accepted format decodes to the picture that was written, only the first image of a
// multi-image file counts, transparency lies over white, and what is no picture gives none.
#include "fixtures.hpp"
#include "ocr/picture.hpp"
#include "ocr/recognition.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace ocr;
using namespace ocr::testing;

namespace {

// Runs Tesseract on the bitmap with a far deadline and joins the lines it keeps. A failed
// recognition gives "<failed: ...>" rather than an empty string, so a search for the expected
// words still fails and the text carries the error. A page with no kept line gives "".
std::string recognise(const Bitmap& bitmap) {
    // recognize takes its Bitmap by value, so the caller's bitmap is passed as an explicit copy
    // and stays usable for the size and pixel checks.
    auto lines = make_tesseract_recognizer()->recognize(Bitmap(bitmap), far_deadline());
    if (!lines) return "<failed: " + lines.error() + ">";
    return summarize_observations(*lines).text.value_or("");
}

TEST(ImageSource, DecodesEveryAcceptedFormatToItsText) {
    Scratch scratch;
    // One rendered picture is written in every format, so each decoded image can be checked
    // against the same width, height and words.
    const Bitmap picture = render_text({"Invoice number 4711"});
    struct Case {
        PictureFormat format;
        const char* name;
    } const cases[] = {{PictureFormat::png, "text.png"},
                       {PictureFormat::jpeg, "text.jpg"},
                       {PictureFormat::tiff, "text.tiff"},
                       {PictureFormat::webp, "text.webp"},
                       {PictureFormat::heic, "text.heic"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file(c.name);
        // write_picture gives false when it cannot encode. Only HEIC may be skipped for that; a
        // failure to write any other format fails the test.
        if (!write_picture(picture, c.format, path)) {
            ASSERT_EQ(c.format, PictureFormat::heic) << "only HEIC may lack an encoder";
            continue;
        }
        const auto source = ImageSource::open(path);
        ASSERT_TRUE(source);
        const auto image = source->first_image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, picture.width);
        EXPECT_EQ(image->height, picture.height);
        // Four bytes a pixel: a 3 x 2 image must hold 24 bytes.
        ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
        // Alpha is every fourth byte, starting at index 3. Every format must come out fully
        // opaque.
        for (std::size_t i = 3; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], 255);
        EXPECT_NE(recognise(*image).find("Invoice number 4711"), std::string::npos);
    }
}

TEST(ImageSource, OnlyTheFirstPageOfAMultiPageTiffIsDecoded) {
    Scratch scratch;
    const std::string path = scratch.file("pages.tiff");
    // The two pages differ in text and rendering arguments. The size checks and the absence of
    // "Second" together show which page was decoded.
    const Bitmap first = render_text({"First page"}, 40, 600);
    const Bitmap second = render_text({"Second page", "with more lines"}, 40, 800);
    ASSERT_TRUE(write_two_page_tiff(first, second, path));
    const auto image = ImageSource::open(path)->first_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, first.width);
    EXPECT_EQ(image->height, first.height);
    const std::string text = recognise(*image);
    EXPECT_NE(text.find("First page"), std::string::npos) << text;
    EXPECT_EQ(text.find("Second"), std::string::npos) << text;
}

TEST(ImageSource, ATiffIsReadAsItsPixelsLieWhateverItsOrientation) {
    Scratch scratch;
    // Not symmetric in either direction, so any turn or mirror shows in the pixels.
    const Bitmap picture = render_text({"Turned"}, 30, 240);
    // Covers each of the eight TIFF orientation values in little-endian files, and two of them
    // again in big-endian files, so the tag is read in either byte order.
    struct Case {
        int orientation;
        bool big_endian;
    } const cases[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, false},
                       {6, false}, {7, false}, {8, false}, {3, true},  {6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (c.big_endian ? " big-endian" : ""));
        const std::string path = scratch.file("turned" + std::to_string(c.orientation) + ".tiff");
        ASSERT_TRUE(write_oriented_tiff(picture, c.orientation, c.big_endian, path));
        const auto image = ImageSource::open(path)->first_image();
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, picture.width);
        ASSERT_EQ(image->height, picture.height);
        // Compares byte 0 of every four-byte pixel with the source at the same offset. A failure
        // names the pixel as i / 4, so i = 40 reports pixel 10.
        for (std::size_t i = 0; i < image->pixels.size(); i += 4)
            ASSERT_EQ(image->pixels[i], picture.pixels[i]) << "pixel " << i / 4;
    }
}

TEST(ImageSource, TheFirstFrameOfAnAnimatedWebpIsDecoded) {
    Scratch scratch;
    const std::string path = scratch.file("moving.webp");
    const Bitmap first = render_text({"First frame"}, 40, 500);
    const Bitmap second = render_text({"Other words here"}, 40, 500);
    ASSERT_TRUE(write_animated_webp({first, second}, path));
    const auto image = ImageSource::open(path)->first_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, first.width);
    EXPECT_EQ(image->height, first.height);
    const std::string text = recognise(*image);
    EXPECT_NE(text.find("First frame"), std::string::npos) << text;
    EXPECT_EQ(text.find("Other"), std::string::npos) << text;
}

TEST(ImageSource, AHeicOfMorePixelsThanCanBeRecognisedIsNotDecoded) {
    Scratch scratch;
    const std::string path = scratch.file("giant.heic");
    // A HEIC file can only be forged when an encoder exists to write the small one first; without
    // one the test is skipped.
    if (!write_picture(blank_bitmap(64, 64), PictureFormat::heic, path)) GTEST_SKIP() << "no HEVC encoder";
    // The picture's declared size is what a decoder allocates for: make it 23200 x 23200, past 2^31 bytes.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // In the ispe box the four type bytes are followed by four bytes of version and flags, then
    // width and height as big-endian 32-bit values. That is why the replacement starts at ispe + 8
    // and spans eight bytes.
    const std::size_t ispe = bytes.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    const unsigned char size[8] = {0, 0, 0x5a, 0xa0, 0, 0, 0x5a, 0xa0};
    // Each side becomes 23200. At four bytes a pixel that is 23200 * 23200 * 4 = 2 152 960 000
    // bytes, past 2^31 = 2 147 483 648.
    bytes.replace(ispe + 8, 8, reinterpret_cast<const char*>(size), 8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto source = ImageSource::open(path);
    ASSERT_TRUE(source);
    // The file still opens as a picture source; only the decoding of its first image is refused.
    EXPECT_FALSE(source->first_image());
}

// A picture of more pixels than are recognised comes scaled down to the budget, and one without colour as grey,
// a byte a pixel: so the engine never holds more than it reads.
TEST(ImageSource, ALargePictureIsScaledDownToThePixelBudgetAndAGreyOneStaysGrey) {
    Scratch scratch;
    struct Case {
        PictureFormat format;
        const char* name;
        int width, height;
    } const cases[] = {
        {PictureFormat::png, "small.png", 1600, 300},      // black and white, within the budget
        {PictureFormat::png, "wide.png", 16000, 4000},     // black and white, 64 million pixels
        {PictureFormat::png, "fax.png", 30000, 20000},     // black and white, 75 MB as bits, 600 MB as bytes
        {PictureFormat::jpeg, "large.jpg", 12000, 12000},  // grey, decoded at half its size, then scaled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file(c.name);
        // The last argument is picked from the width. For 1600 / 40 = 40 it is 60; for 16000,
        // 30000 and 12000 the quotient passes 60, so it is 300.
        write_large_picture(path, c.format, c.width, c.height, "Scaled but legible", c.width / 40 > 60 ? 300 : 60);
        const auto image = ImageSource::open(path)->first_image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format, PixelFormat::grey);
        // Grey means one byte a pixel, so the buffer holds exactly width * height bytes.
        EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height);
        const std::int64_t pixels = std::int64_t{image->width} * image->height;
        // Sizes within max_recognition_pixels must come back unchanged. The products are taken in
        // 64 bits before the comparison.
        if (std::int64_t{c.width} * c.height <= max_recognition_pixels) {
            EXPECT_EQ(image->width, c.width);
            EXPECT_EQ(image->height, c.height);
        } else {
            EXPECT_LE(pixels, max_recognition_pixels);
            // A scaled picture must use at least 98% of the budget and keep its aspect ratio
            // within 0.01. For example, 16000 x 4000 must stay near 4.0.
            EXPECT_GT(pixels, max_recognition_pixels * 98 / 100);
            EXPECT_NEAR(double(image->width) / image->height, double(c.width) / c.height, 0.01);
        }
        EXPECT_NE(recognise(*image).find("Scaled but legible"), std::string::npos);
    }
}

TEST(ImageSource, AJpegCutShortIsReadAsFarAsItGoes) {
    Scratch scratch;
    const Bitmap picture = render_text({"Invoice number 4711", "Second line here", "Third line lost"}, 40, 700);
    const std::string path = scratch.file("cut.jpg");
    ASSERT_TRUE(write_picture(picture, PictureFormat::jpeg, path));
    // Keeps 70% of the JPEG's bytes. The decoded image must still have the full size, and the
    // first line must still be legible.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 7 / 10);
    const auto image = ImageSource::open(path)->first_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, picture.width);
    EXPECT_EQ(image->height, picture.height);
    const std::string text = recognise(*image);
    EXPECT_NE(text.find("Invoice number 4711"), std::string::npos) << text;

    // What holds not one row is still no picture.
    std::filesystem::resize_file(path, 300);
    // At 300 bytes the file still opens but yields no image.
    EXPECT_FALSE(ImageSource::open(path)->first_image());
}

TEST(ImageSource, TransparentPixelsLieOverWhite) {
    Scratch scratch;
    const std::string path = scratch.file("clear.png");
    write_transparent_text_png("Printed on glass", path);
    const auto image = ImageSource::open(path)->first_image();
    ASSERT_TRUE(image);
    // The corner is fully transparent in the file.
    EXPECT_EQ(image->pixels[0], 255);
    EXPECT_EQ(image->pixels[1], 255);
    EXPECT_EQ(image->pixels[2], 255);
    EXPECT_NE(recognise(*image).find("Printed on glass"), std::string::npos);
}

TEST(ImageSource, WhatIsNoPictureGivesNone) {
    Scratch scratch;
    // Builds one case of each kind of non-picture: a directory with a picture name, an empty file,
    // plain text, a PNG cut to its first 40 bytes, and a FIFO.
    std::filesystem::create_directory(scratch.dir() / "folder.jpg");
    std::ofstream(scratch.file("empty.png")).close();
    std::ofstream(scratch.file("words.png")) << "this is not a picture";
    const Bitmap picture = render_text({"cut short"});
    ASSERT_TRUE(write_picture(picture, PictureFormat::png, scratch.file("whole.png")));
    {
        std::ifstream in(scratch.file("whole.png"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(scratch.file("truncated.png"), std::ios::binary) << bytes.substr(0, 40);
    }
    // The FIFO must be created, or the refusal checked below would test nothing.
    ASSERT_EQ(mkfifo(scratch.file("pipe.png").c_str(), 0600), 0);

    // open itself fails for a missing path, a directory and a FIFO. Regular files whose content is
    // no picture do open, and then first_image gives none.
    EXPECT_FALSE(ImageSource::open(scratch.file("missing.png")));
    EXPECT_FALSE(ImageSource::open(scratch.file("folder.jpg")));
    EXPECT_FALSE(ImageSource::open(scratch.file("pipe.png")));
    for (const char* name : {"empty.png", "words.png", "truncated.png"}) {
        SCOPED_TRACE(name);
        const auto source = ImageSource::open(scratch.file(name));
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->first_image());
    }
}

TEST(ImageSource, TheFormatIsToldByContentNotByName) {
    Scratch scratch;
    const Bitmap picture = render_text({"misnamed"}, 40, 400);
    // A JPEG saved under a PNG name still decodes.
    ASSERT_TRUE(write_picture(picture, PictureFormat::jpeg, scratch.file("really-a-jpeg.png")));
    // The .png name is ignored; the decoded width matching the picture shows the JPEG content was
    // read.
    const auto image = ImageSource::open(scratch.file("really-a-jpeg.png"))->first_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, picture.width);
}

}  // namespace
