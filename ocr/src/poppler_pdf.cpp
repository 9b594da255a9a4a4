// PDF documents and pages on Poppler's core: the file opened through a descriptor that was checked to be a
// regular file, pages drawn with its Splash renderer over white, the whole media box, within a deadline.
#include "ocr/pdf.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/gfile.h>
#include <splash/SplashBitmap.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>

namespace ocr {
namespace {

// Poppler reports damaged files on standard error, which this program keeps silent.
void ignore_message(ErrorCategory, Goffset, const char*) {}

// Poppler's global settings, made once and kept for the process.
void start_poppler() {
    static GlobalParamsIniter initer(ignore_message);
}

// Poppler reads a media box of [0 0 0 0] as none and gives the page the size of a letter instead. Such a page has
// no size; the box is looked up as Poppler does, on the page and then on the nodes above it.
bool media_box_is_empty(XRef* xref, Ref page) {
    Object node = xref->fetch(page);
    // Bounded like Poppler's own walk up the tree, so that a loop of parents ends.
    for (int depth = 0; depth < 64 && node.isDict(); ++depth) {
        const Object box = node.dictLookup("MediaBox");
        if (!box.isNull()) {
            if (!box.isArray() || box.arrayGetLength() != 4) return false;
            for (int i = 0; i < 4; ++i) {
                const Object value = box.arrayGet(i);
                if (!value.isNum() || value.getNum() != 0.0) return false;
            }
            return true;
        }
        node = node.dictLookup("Parent");
    }
    return false;
}

// Poppler asks this between the operators of the content streams it draws, nested forms' too; once it says yes,
// the drawing ends there.
struct DrawingDeadline {
    std::chrono::steady_clock::time_point at;
    // Whether the drawing met the deadline and left something out.
    bool cut_short = false;

    static bool passed(void* data) {
        auto* deadline = static_cast<DrawingDeadline*>(data);
        if (!deadline->cut_short && std::chrono::steady_clock::now() >= deadline->at) deadline->cut_short = true;
        return deadline->cut_short;
    }
};

PageBox box_of(const PDFRectangle& r) {
    PageBox box{r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1};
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
    PopplerPage(PDFDoc* document, int number, Page* page) : document_(document), number_(number), page_(page) {}

    PageBox media_box() const override {
        if (media_box_is_empty(document_->getXRef(), page_->getRef())) return {};
        return box_of(*page_->getMediaBox());
    }

    std::optional<Bitmap> render(PixelSize size, double scale,
                                 std::chrono::steady_clock::time_point deadline) const override {
        // A bitmap without pixels, or one the recognition engine cannot address, is not drawn at all.
        if (!bitmap_size_allowed(size.width, size.height)) return std::nullopt;
        // A page turned by a quarter is drawn upright, so its bitmap takes the turned size.
        const int rotation = page_->getRotate();
        const bool quarter_turn = rotation == 90 || rotation == 270;
        const int width = static_cast<int>(quarter_turn ? size.height : size.width);
        const int height = static_cast<int>(quarter_turn ? size.width : size.height);
        try {
            SplashColor white = {0xff, 0xff, 0xff, 0xff};
            // Four bytes a pixel, rows padded to four bytes: no padding, so the block is the bitmap as it is.
            SplashOutputDev splash(splashModeXBGR8, 4, false, white, true, splashThinLineDefault);
            splash.setFontAntialias(true);
            splash.setVectorAntialias(true);
            splash.setFreeTypeHinting(false, false);
            splash.startDoc(document_);
            DrawingDeadline drawing{deadline};
            // The whole media box from its top left corner, unclipped by the crop box, cut to the bitmap's size.
            document_->displayPageSlice(&splash, number_, 72.0 * scale, 72.0 * scale, 0, /*useMediaBox=*/true,
                                        /*crop=*/false, /*printing=*/false, 0, 0, width, height,
                                        DrawingDeadline::passed, &drawing, nullptr, nullptr, true);
            // A page whose drawing was cut short is no page that was drawn.
            if (drawing.cut_short) return std::nullopt;
            SplashBitmap* drawn = splash.getBitmap();
            if (!drawn || drawn->getWidth() != width || drawn->getHeight() != height ||
                drawn->getRowSize() != width * 4 || !drawn->getDataPtr())
                return std::nullopt;
            const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
            Bitmap bitmap;
            bitmap.width = width;
            bitmap.height = height;
            bitmap.resolution = static_cast<int>(72.0 * scale);
            bitmap.pixels = PixelBuffer::adopt(drawn->takeData(), bytes);
            // Splash keeps blue, green, red, unused in memory; the engine reads red, green, blue, alpha.
            std::uint8_t* pixel = bitmap.pixels.data();
            for (std::size_t i = 0; i < bytes; i += 4) {
                const std::uint8_t blue = pixel[i];
                pixel[i] = pixel[i + 2];
                pixel[i + 2] = blue;
                pixel[i + 3] = 255;
            }
            return bitmap;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }

private:
    PDFDoc* document_;
    int number_;
    Page* page_;
};

class PopplerDocument final : public PdfDocument {
public:
    PopplerDocument(std::unique_ptr<GooFile> file, std::unique_ptr<PDFDoc> document)
        : file_(std::move(file)), document_(std::move(document)) {}

    int page_count() const override {
        const int pages = document_->getNumPages();
        return pages < 0 ? 0 : pages;
    }

    std::unique_ptr<PdfPage> page(int index) const override {
        if (index < 0 || index >= page_count()) return nullptr;
        Page* page = document_->getPage(index + 1);
        if (!page) return nullptr;
        return std::make_unique<PopplerPage>(document_.get(), index + 1, page);
    }

private:
    // The stream reads from the file, so the file goes after the document.
    std::unique_ptr<GooFile> file_;
    std::unique_ptr<PDFDoc> document_;
};

}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path) {
    start_poppler();
    // Non-blocking, so that a FIFO named like a PDF file does not wait for a writer; it is refused below. The
    // descriptor that was checked is the one that is read, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<GooFile> file = GooFile::open(fd);  // owns fd from here on
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    auto* stream = new FileStream(file.get(), 0, false, file->size(), Object(objNull));
    // No password is offered. A document that needs one to be read cannot be opened: it gets the load error.
    auto document = std::make_unique<PDFDoc>(stream);  // owns stream from here on
    if (!document->isOk()) return nullptr;
    return std::make_unique<PopplerDocument>(std::move(file), std::move(document));
}

}  // namespace ocr
