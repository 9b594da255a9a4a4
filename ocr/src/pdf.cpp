// Recognition of a PDF document: pages rendered one at a time, recognised, and joined into one line.
#include "ocr/pdf.hpp"

#include <algorithm>
#include <cmath>

#include "base/white_space.hpp"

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

std::string trim_whitespace_and_newlines(std::string_view text) { return std::string(base::trim_white_space(text)); }

void process_pdf(const std::string& path, const Recognition& recognition, Output& output) {
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(path);
    if (!document) {
        output.output_error(path, "Could not load PDF");
        return;
    }
    const int pages = std::min(document->page_count(), pdf_page_limit);
    PageTextJoiner joiner;
    // One page at a time: the recognition takes the page's bitmap over and lets go of it before the next page is
    // drawn.
    for (int index = 0; index < pages; ++index) {
        const std::unique_ptr<PdfPage> page = document->page(index);
        if (!page) continue;
        const PageBox box = page->media_box();
        const auto size = page_pixel_size(box.width, box.height);
        if (!size) continue;
        // A page too large for the budget is drawn smaller rather than not at all.
        const ScaledSize fitted = fit_to_pixel_budget(size->width, size->height);
        auto bitmap = page->render({fitted.width, fitted.height}, pdf_render_scale * fitted.scale,
                                   std::chrono::steady_clock::now() + pdf_render_limit);
        if (!bitmap) continue;
        joiner.add(ocr_image(std::move(*bitmap), recognition));
    }
    RecognitionResult result = joiner.finish();
    output.output_result(path, std::move(result.text), result.confidence, std::nullopt);
}

}  // namespace ocr
