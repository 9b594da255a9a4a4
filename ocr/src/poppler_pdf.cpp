// PDF documents and pages on Poppler: pages drawn with its Splash renderer over white.
#include "ocr/pdf.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace ocr {
namespace {

void ignore_message(const std::string&, void*) {}

// Poppler reports damaged files on standard error, which this program keeps silent.
void silence_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignore_message, nullptr); });
}

PageBox box_of(const poppler::rectf& r) {
    PageBox box{r.x(), r.y(), r.width(), r.height()};
    if (box.width < 0) {
        box.x += box.width;
        box.width = -box.width;
    }
    if (box.height < 0) {
        box.y += box.height;
        box.height = -box.height;
    }
    return box;
}

class PopplerPage final : public PdfPage {
public:
    PopplerPage(std::unique_ptr<poppler::page> page, bool locked) : page_(std::move(page)), locked_(locked) {}

    PageBox media_box() const override { return box_of(page_->page_rect(poppler::media_box)); }

    std::optional<Bitmap> render(PixelSize size) const override {
        if (locked_) return std::nullopt;
        // The bitmap must have pixels, and its rows must be addressable by the int strides that the renderer
        // and the recognition engine take.
        if (size.width <= 0 || size.height <= 0 || size.width > INT_MAX / 4 || size.height > INT_MAX / 4)
            return std::nullopt;
        const poppler::page::orientation_enum orientation = page_->orientation();
        const bool quarter_turn =
            orientation == poppler::page::landscape || orientation == poppler::page::seascape;
        // A page turned by a quarter is drawn upright, so its bitmap takes the turned size.
        const int width = static_cast<int>(quarter_turn ? size.height : size.width);
        const int height = static_cast<int>(quarter_turn ? size.width : size.height);
        try {
            poppler::page_renderer renderer;
            renderer.set_render_hints(poppler::page_renderer::antialiasing |
                                      poppler::page_renderer::text_antialiasing);
            renderer.set_paper_color(0xffffffff);
            renderer.set_image_format(poppler::image::format_argb32);
            const double dpi = 72.0 * pdf_render_scale;
            const poppler::image drawn = renderer.render_page(page_.get(), dpi, dpi);
            if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32) return std::nullopt;

            // Poppler draws the crop box; the bitmap covers the media box, so the drawing is placed where the
            // crop box lies inside it, over white.
            int offset_x = 0;
            int offset_y = 0;
            if (orientation == poppler::page::portrait) {
                const PageBox media = media_box();
                const PageBox crop = box_of(page_->page_rect(poppler::crop_box));
                offset_x = static_cast<int>(std::lround((crop.x - media.x) * pdf_render_scale));
                offset_y = static_cast<int>(
                    std::lround(((media.y + media.height) - (crop.y + crop.height)) * pdf_render_scale));
            }

            Bitmap bitmap;
            bitmap.width = width;
            bitmap.height = height;
            bitmap.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
            const char* source = drawn.const_data();
            const int source_row = drawn.bytes_per_row();
            for (int y = 0; y < drawn.height(); ++y) {
                const int target_y = y + offset_y;
                if (target_y < 0 || target_y >= height) continue;
                const auto* in = reinterpret_cast<const std::uint8_t*>(source + static_cast<std::ptrdiff_t>(y) * source_row);
                std::uint8_t* out = bitmap.rgba.data() + static_cast<std::size_t>(target_y) * bitmap.bytes_per_row();
                for (int x = 0; x < drawn.width(); ++x) {
                    const int target_x = x + offset_x;
                    if (target_x < 0 || target_x >= width) continue;
                    // One native-endian word per pixel, 0xAARRGGBB; the white paper leaves it opaque.
                    std::uint32_t word;
                    std::memcpy(&word, in + static_cast<std::size_t>(x) * 4, sizeof word);
                    std::uint8_t* pixel = out + static_cast<std::size_t>(target_x) * 4;
                    pixel[0] = static_cast<std::uint8_t>(word >> 16);
                    pixel[1] = static_cast<std::uint8_t>(word >> 8);
                    pixel[2] = static_cast<std::uint8_t>(word);
                    pixel[3] = 255;
                }
            }
            return bitmap;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }

private:
    std::unique_ptr<poppler::page> page_;
    bool locked_;
};

class PopplerDocument final : public PdfDocument {
public:
    explicit PopplerDocument(std::unique_ptr<poppler::document> document) : document_(std::move(document)) {}

    int page_count() const override {
        const int pages = document_->pages();
        return pages < 0 ? 0 : pages;
    }

    std::unique_ptr<PdfPage> page(int index) const override {
        std::unique_ptr<poppler::page> page(document_->create_page(index));
        if (!page) return nullptr;
        return std::make_unique<PopplerPage>(std::move(page), document_->is_locked());
    }

private:
    std::unique_ptr<poppler::document> document_;
};

}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path) {
    silence_poppler();
    // No password is offered; a document that needs one opens locked and its pages give nothing.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document) return nullptr;
    return std::make_unique<PopplerDocument>(std::move(document));
}

}  // namespace ocr
