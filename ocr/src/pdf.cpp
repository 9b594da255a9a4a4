// Recognition of a PDF document: pages rendered one at a time, recognised, and joined into one line.
#include "ocr/pdf.hpp"

#include <algorithm>
#include <cmath>

namespace ocr {

std::optional<PixelSize> page_pixel_size(double width_points, double height_points) {
    // 2^63: the first double that no longer fits a signed 64-bit integer.
    constexpr double limit = 9223372036854775808.0;
    const double width = pdf_render_scale * width_points;
    const double height = pdf_render_scale * height_points;
    if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    if (!(std::fabs(width) < limit) || !(std::fabs(height) < limit)) return std::nullopt;
    return PixelSize{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
}

void PageTextJoiner::add(const RecognitionResult& page) {
    // Tested untrimmed: a page of white space alone still counts, and its confidence enters the mean.
    if (!page.text || page.text->empty()) return;
    joined_ += *page.text;
    joined_.push_back('\n');
    confidence_sum_ += page.confidence.value_or(0.0);
    ++pages_with_text_;
}

RecognitionResult PageTextJoiner::finish() const {
    const double mean = pages_with_text_ > 0 ? confidence_sum_ / static_cast<double>(pages_with_text_) : 0.0;
    std::string text = trim_whitespace_and_newlines(joined_);
    if (text.empty()) return {};
    return {std::move(text), mean};
}

namespace {

bool is_white_space_or_newline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence of `length` bytes at p; U+FFFD (never white space) when it is malformed.
char32_t decode_at(const unsigned char* p, std::size_t length) {
    if (length == 1) return p[0] < 0x80 ? p[0] : 0xFFFD;
    char32_t c = p[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string trim_whitespace_and_newlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t length = std::min(sequence_length(bytes[begin]), end - begin);
        if (!is_white_space_or_newline(decode_at(bytes + begin, length))) break;
        begin += length;
    }
    while (end > begin) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (bytes[start] & 0xC0) == 0x80 && end - start < 4) --start;
        if (sequence_length(bytes[start]) != end - start) break;
        if (!is_white_space_or_newline(decode_at(bytes + start, end - start))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

void process_pdf(const std::string& path, const Recognition& recognition, Output& output) {
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(path);
    if (!document) {
        output.output_error(path, "Could not load PDF");
        return;
    }
    const int pages = std::min(document->page_count(), pdf_page_limit);
    PageTextJoiner joiner;
    // One page at a time: its bitmap is released (or left to a late recognition) before the next is drawn.
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<PdfPage> page = document->page(index);
        if (!page) continue;
        const PageBox box = page->media_box();
        const auto size = page_pixel_size(box.width, box.height);
        if (!size) continue;
        auto bitmap = page->render(*size);
        if (!bitmap) continue;
        joiner.add(ocr_image(std::make_shared<const Bitmap>(std::move(*bitmap)), recognition));
    }
    RecognitionResult result = joiner.finish();
    output.output_result(path, std::move(result.text), result.confidence, std::nullopt);
}

}  // namespace ocr
