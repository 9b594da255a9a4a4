// PDF files: documents and pages rendered to bitmaps with Poppler, and the recognition of a whole document into
// one result line.
#pragma once

#include "ocr/bitmap.hpp"
#include "ocr/output.hpp"
#include "ocr/recognition.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ocr {

inline constexpr int pdf_page_limit = 50;
inline constexpr double pdf_render_scale = 2.0;
// How long drawing one page may take; a page not drawn by then is skipped like one that cannot be drawn.
inline constexpr std::chrono::steady_clock::duration pdf_render_limit = std::chrono::seconds(10);

// A page's media box in points, standardised (width and height never negative).
struct PageBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Twice the box's size, each truncated toward zero; none when a doubled side is not finite or does not fit a
// signed 64-bit integer.
std::optional<PixelSize> page_pixel_size(double width_points, double height_points);

class PdfPage {
public:
    virtual ~PdfPage() = default;
    // The page's own media box; an empty one ([0 0 0 0]) has no size.
    virtual PageBox media_box() const = 0;
    // The page drawn at `scale` pixels a point over opaque white into a bitmap of the given size; none when such
    // a bitmap cannot be made, the page cannot be drawn, or its drawing has not ended by the deadline.
    virtual std::optional<Bitmap> render(PixelSize size, double scale,
                                         std::chrono::steady_clock::time_point deadline) const = 0;
};

class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    // None when the file cannot be opened as a PDF (missing, unreadable, not a PDF, too damaged).
    static std::unique_ptr<PdfDocument> open(const std::string& path);
    virtual int page_count() const = 0;
    virtual std::unique_ptr<PdfPage> page(int index) const = 0;
};

// Collects the recognition results of a document's pages, in page order.
class PageTextJoiner {
public:
    void add(const RecognitionResult& page);
    // The page texts joined with line feeds and trimmed, with the mean confidence of the pages that gave text;
    // both absent when the trimmed text is empty.
    RecognitionResult finish() const;

private:
    std::string joined_;
    double confidence_sum_ = 0.0;
    std::int64_t pages_with_text_ = 0;
};

// Removes Unicode white space and line breaks from both ends of UTF-8 text.
std::string trim_whitespace_and_newlines(std::string_view text);

// Recognises the first pdf_page_limit pages of the PDF at path and writes its one line. A page is drawn at twice its
// size, or smaller when that would hold more than max_recognition_pixels; one page's bitmap exists at a time.
void process_pdf(const std::string& path, const Recognition& recognition, Output& output);

}  // namespace ocr
