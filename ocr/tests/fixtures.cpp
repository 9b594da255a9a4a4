// Fixture makers for the OCR helper's tests.
#include "fixtures.hpp"

#include "ocr/process.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <exiv2/exiv2.hpp>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment, handed unchanged to posix_spawnp in run_command, copied by run_program
// and environment_with, and used by start_program when no replacement environment is given.
extern char** environ;

namespace {
// Test processes load the recognition engine too; like the program, they re-start with one OpenMP thread before
// any test runs, or recognitions crawl on a busy machine.
[[gnu::constructor]] void single_recognition_thread() { ocr::limit_recognition_threads(); }
}  // namespace

namespace ocr::testing {

namespace {

// Flushes first so any pending cairo drawing reaches memory, then turns each native-endian ARGB32
// word into bytes in R, G, B, A order, stepping rows by cairo's stride, which may exceed width ×
// 4. For example, the word 0xFF102030 becomes {0x10, 0x20, 0x30, 0xFF}.
Bitmap from_cairo(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    Bitmap bitmap;
    bitmap.width = cairo_image_surface_get_width(surface);
    bitmap.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Widening to size_t before multiplying keeps width × height × 4 from overflowing int on large
    // bitmaps.
    bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint32_t word;
            std::memcpy(&word, data + y * stride + x * 4, 4);
            std::uint8_t* p = &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
            p[0] = static_cast<std::uint8_t>(word >> 16);
            p[1] = static_cast<std::uint8_t>(word >> 8);
            p[2] = static_cast<std::uint8_t>(word);
            p[3] = static_cast<std::uint8_t>(word >> 24);
        }
    }
    return bitmap;
}

// cairo_move_to places the text baseline, so the first baseline sits one font size below `top`,
// and each later line sits 1.8 font sizes lower. With font 40 and top 12, the baselines fall at
// 52, 124 and 196.
void draw_lines(cairo_t* cr, const std::vector<std::string>& lines, double font_size, double left, double top) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_size);
    double y = top + font_size;
    for (const auto& text : lines) {
        cairo_move_to(cr, left, y);
        cairo_show_text(cr, text.c_str());
        y += font_size * 1.8;
    }
}

// pixDestroy takes a PIX** and clears it, so this adapter lets unique_ptr free Leptonica images on
// every return path.
struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};

// Builds a 32-bit Leptonica image and copies only red, green and blue. Alpha is dropped, so every
// picture written through it comes out opaque.
std::unique_ptr<PIX, PixDeleter> to_pix(const Bitmap& bitmap) {
    std::unique_ptr<PIX, PixDeleter> pix(pixCreate(bitmap.width, bitmap.height, 32));
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t* p = &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
            pixSetRGBPixel(pix.get(), x, y, p[0], p[1], p[2]);
        }
    return pix;
}

// Returns false without writing anything when libheif has no HEVC encoder. Alpha is dropped
// because each pixel copies only its first three bytes into the interleaved RGB plane, whose
// stride libheif chooses. An Exif block is attached to the encoded image before the file is
// written, and the default empty block writes a plain picture.
bool write_heic(const Bitmap& bitmap, const std::string& path, const std::vector<std::uint8_t>& exif_block = {}) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    bool ok = false;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_image* image = nullptr;
        heif_image_create(bitmap.width, bitmap.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, bitmap.width, bitmap.height, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                std::memcpy(plane + y * stride + x * 3, &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4], 3);
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_image_handle* handle = nullptr;
        ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
        // Exif is added only after a successful encode, because the handle it attaches to comes
        // from that encode.
        if (ok && !exif_block.empty())
            ok = heif_context_add_exif_metadata(context, handle, exif_block.data(), static_cast<int>(exif_block.size()))
                     .code == heif_error_Ok;
        if (handle) heif_image_handle_release(handle);
        // The file is written only if encoding and any Exif step both succeeded; the image and
        // encoder are released on either outcome.
        ok = ok && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return ok;
}

}  // namespace

// The height leaves 1.8 font sizes per line plus one spare font size. With 2 lines at 40: height =
// 40 × (3.6 + 1) = 184, and the last baseline falls at 12 + 40 + 72 = 124, leaving room for
// descenders. Text starts 20 pixels in from the left.
Bitmap render_text(const std::vector<std::string>& lines, int font_size, int width) {
    const int height = static_cast<int>(font_size * (1.8 * static_cast<double>(lines.size()) + 1.0));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    draw_lines(cr, lines, font_size, 20, font_size * 0.3);
    cairo_destroy(cr);
    Bitmap bitmap = from_cairo(surface);
    cairo_surface_destroy(surface);
    return bitmap;
}

// Every byte is 255, so every pixel is opaque white.
Bitmap blank_bitmap(int width, int height) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.assign(static_cast<std::size_t>(width) * height * 4, 255);
    return bitmap;
}

// HEIC goes straight to libheif. Every other format goes through a Leptonica PIX, and pixWrite
// reports success with 0.
bool write_picture(const Bitmap& bitmap, PictureFormat format, const std::string& path) {
    if (format == PictureFormat::heic) return write_heic(bitmap, path);
    auto pix = to_pix(bitmap);
    l_int32 type = IFF_PNG;
    switch (format) {
        case PictureFormat::png: type = IFF_PNG; break;
        case PictureFormat::jpeg: type = IFF_JFIF_JPEG; break;
        case PictureFormat::tiff: type = IFF_TIFF_ZIP; break;
        case PictureFormat::webp: type = IFF_WEBP; break;
        // This case is never reached because HEIC returned above; it only keeps the switch
        // complete.
        case PictureFormat::heic: break;
    }
    return pixWrite(path.c_str(), pix.get(), type) == 0;
}

// The "w" call creates or truncates the file with the first page, and "a" appends the second page
// as another directory. Because of &&, the append runs only if the first write succeeded.
bool write_two_page_tiff(const Bitmap& first, const Bitmap& second, const std::string& path) {
    auto a = to_pix(first);
    auto b = to_pix(second);
    return pixWriteTiff(path.c_str(), a.get(), IFF_TIFF_ZIP, "w") == 0 &&
           pixWriteTiff(path.c_str(), b.get(), IFF_TIFF_ZIP, "a") == 0;
}

// Written with libtiff directly so the Orientation tag and byte order can be chosen: the mode
// letter "b" or "l" picks big- or little-endian. The orientation value is stored as given, without
// a range check. All rows go into one deflate-compressed strip, each row being the RGBA pixels cut
// to RGB.
bool write_oriented_tiff(const Bitmap& bitmap, int orientation, bool big_endian, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(bitmap.height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.width) * 3);
    bool ok = true;
    // Writing stops at the first scanline libtiff rejects, and the file is still closed.
    for (int y = 0; y < bitmap.height && ok; ++y) {
        for (int x = 0; x < bitmap.width; ++x)
            std::memcpy(&row[static_cast<std::size_t>(x) * 3],
                        &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4], 3);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// The canvas takes its size from the first frame. Frames start 500 ms apart, and a final null
// frame stamps the end. With 3 frames, they start at 0, 500 and 1000, and the animation ends at
// 1500. The file is written only after the whole animation assembles.
bool write_animated_webp(const std::vector<Bitmap>& frames, const std::string& path) {
    if (frames.empty()) return false;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return false;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    if (!encoder) return false;
    bool ok = true;
    int timestamp = 0;
    for (const Bitmap& frame : frames) {
        WebPConfig config;
        WebPPicture picture;
        // Once any step has failed, the loop stops adding frames, and the assembly below is
        // skipped.
        ok = ok && WebPConfigInit(&config) && WebPPictureInit(&picture);
        if (!ok) break;
        config.lossless = 1;
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        // Each row of the bitmap is bytes_per_row() bytes apart, and the frame is encoded
        // losslessly because config.lossless is set above.
        ok = WebPPictureImportRGBA(&picture, frame.pixels.data(), frame.bytes_per_row()) &&
             WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 500;
    }
    WebPData data;
    WebPDataInit(&data);
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(encoder, &data);
    if (ok) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.bytes), static_cast<std::streamsize>(data.size));
        ok = static_cast<bool>(out);
    }
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return ok;
}

// The surface is never painted, so everything but the text stays fully transparent. It is written
// with cairo rather than write_picture, because to_pix would drop the alpha. On the 700 × 100
// canvas at size 40 with top 10, the baseline sits at 50. The result of the PNG write is not
// checked.
void write_transparent_text_png(const std::string& text, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 100);
    cairo_t* cr = cairo_create(surface);
    draw_lines(cr, {text}, 40, 20, 10);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

namespace {
// Sets only the fields that are present. The date and the N/S and E/W references are stored as
// text. Latitude and longitude are read from text such as "35/1 30/1 0/1" into unsigned rationals
// and appended with add.
void fill_exif(Exiv2::ExifData& exif, const PhotoMetadata& metadata) {
    if (metadata.date_time_original) exif["Exif.Photo.DateTimeOriginal"] = *metadata.date_time_original;
    auto rational = [&](const char* key, const std::string& text) {
        Exiv2::URationalValue value;
        value.read(text);
        exif.add(Exiv2::ExifKey(key), &value);
    };
    if (metadata.latitude) rational("Exif.GPSInfo.GPSLatitude", *metadata.latitude);
    if (metadata.latitude_ref) exif["Exif.GPSInfo.GPSLatitudeRef"] = *metadata.latitude_ref;
    if (metadata.longitude) rational("Exif.GPSInfo.GPSLongitude", *metadata.longitude);
    if (metadata.longitude_ref) exif["Exif.GPSInfo.GPSLongitudeRef"] = *metadata.longitude_ref;
}
}  // namespace

// Reads the file's existing metadata before merging, so tags already in it are kept when it is
// written back. Exiv2 reports a missing or unreadable file by throwing.
void write_photo_metadata(const std::string& path, const PhotoMetadata& metadata) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    fill_exif(image->exifData(), metadata);
    image->writeMetadata();
}

// The Exif entries are encoded into a big-endian TIFF-structured block, which write_heic attaches
// to the picture. The result is false when no HEVC encoder exists.
bool write_heic_photo(const Bitmap& bitmap, const PhotoMetadata& metadata, const std::string& path) {
    Exiv2::ExifData exif;
    fill_exif(exif, metadata);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return write_heic(bitmap, path, std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

// The surface starts at the first page's size, or 612 × 792 points when there are no pages. Each
// page's size is set before anything is drawn on it, and its lines are drawn 40 points in at 28
// points. cairo_surface_finish writes out the document before the surface is freed.
void write_pdf(const std::string& path, const std::vector<PdfPageFixture>& pages) {
    const double first_width = pages.empty() ? 612 : pages.front().width;
    const double first_height = pages.empty() ? 792 : pages.front().height;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), first_width, first_height);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        if (!page.lines.empty()) draw_lines(cr, page.lines, 28, 40, 40);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Loads the whole file and inserts the entries, plus a space, just before the first "/MediaBox"
// text, so they land in the dictionary holding that key. Every byte after that point moves by
// entries.size() + 1. The call throws when the text is absent.
void add_to_first_page(const std::string& path, const std::string& entries) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find("/MediaBox");
    if (at == std::string::npos) throw std::runtime_error("no page dictionary");
    bytes.insert(at, entries + " ");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Numbers objects from 1 in the order given and records each object's byte offset for the
// cross-reference table. A body holding "stream\n" must also hold "\nendstream", and a ">>" before
// the stream.
void write_raw_pdf(const std::string& path, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        std::string body = objects[i];
        const std::size_t stream = body.find("stream\n");
        if (stream != std::string::npos) {
            const std::size_t end = body.find("\nendstream");
            // The length counts the bytes between "stream\n" and "\nendstream". For "<<
            // >>\nstream\n/X Do\nendstream": data starts at 13 and "\nendstream" at 18, giving a
            // length of 5, and the dictionary becomes "<<  /Length 5 >>".
            const std::size_t length = end - (stream + 7);
            const std::size_t dict_end = body.rfind(">>", stream);
            body.insert(dict_end, " /Length " + std::to_string(length) + " ");
        }
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + body + "\nendobj\n";
    }
    // startxref must point at this offset, the start of the "xref" keyword.
    const std::size_t xref = out.size();
    // Entry 0 is the free-list head with generation 65535, so the count is objects + 1. Each entry
    // printed below is exactly 20 bytes: ten digits, a space, five digits, a space, "n", a space
    // and a newline.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    // The trailer always names object 1 as the root, so callers must put the catalog first.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

// Object 1 is the catalog, 2 the page tree, 3 the page and 4 its content stream, which draws form
// 5 once. Form 5 + level draws form 6 + level twice, and the deepest form strokes a path. With
// depth 3, forms 5, 6 and 7 are written, and form 7 runs 4 times.
void write_nested_forms_pdf(const std::string& path, int depth) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /X 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< >>\nstream\n/X Do\nendstream",
    };
    for (int level = 0; level < depth; ++level) {
        const int next = 5 + level + 1;
        const bool last = level == depth - 1;
        objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /XObject << /X " +
                          std::to_string(next) + " 0 R >> >> >>\nstream\n" +
                          (last ? std::string("2 w 10 10 m 290 290 l 290 10 l S") : std::string("/X Do /X Do")) +
                          "\nendstream");
    }
    write_raw_pdf(path, objects);
}

// The page is 1 bit per pixel, where 0 is white and 1 is black, which keeps very large pictures
// small in memory. The text is rendered, thresholded on its red channel below 128, then copied in
// at (font_size, font_size). A 10-character text at size 40 renders 40 × 0.7 × 12 = 336 pixels
// wide and 112 pixels high.
void write_large_picture(const std::string& path, PictureFormat format, int width, int height,
                         const std::string& text, int font_size) {
    std::unique_ptr<PIX, PixDeleter> page(pixCreate(width, height, 1));
    const Bitmap drawn = render_text({text}, font_size, static_cast<int>(font_size * 0.7 * (text.size() + 2)));
    std::unique_ptr<PIX, PixDeleter> words(pixCreate(drawn.width, drawn.height, 1));
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
            if (drawn.pixels[(static_cast<std::size_t>(y) * drawn.width + x) * 4] < 128)
                pixSetPixel(words.get(), x, y, 1);
    pixRasterop(page.get(), font_size, font_size, drawn.width, drawn.height, PIX_SRC, words.get(), 0, 0);
    if (format == PictureFormat::jpeg) {
        // pixConvert1To8 maps 0 bits to 255 (white) and 1 bits to 0 (black), so the JPEG is grey
        // with black text.
        std::unique_ptr<PIX, PixDeleter> grey(pixConvert1To8(nullptr, page.get(), 255, 0));
        pixWrite(path.c_str(), grey.get(), IFF_JFIF_JPEG);
        return;
    }
    pixWrite(path.c_str(), page.get(), IFF_PNG);
}

// qpdf starts from an empty document and appends every page of each input file, in the order
// given.
bool join_pdfs(const std::vector<std::string>& in, const std::string& out) {
    std::vector<std::string> args{"qpdf", "--empty", "--pages"};
    args.insert(args.end(), in.begin(), in.end());
    args.insert(args.end(), {"--", out});
    return run_command(args);
}

// posix_spawnp searches PATH for args[0]. The argv pointers borrow from args, which outlives the
// call. Waiting is retried after signal interruptions. A failed spawn, a non-zero exit or death by
// a signal all give false.
bool run_command(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool encrypt_pdf(const std::string& in, const std::string& out, const std::string& user, const std::string& owner) {
    // "256" selects AES-256 encryption; an empty user password lets anyone open the file.
    return run_command({"qpdf", "--encrypt", user, owner, "256", "--", in, out});
}

std::expected<std::vector<TextObservation>, std::string> ScriptedRecognizer::recognize(
    Bitmap image, const RecognitionDeadline& deadline) const {
    // Counts the calls currently inside. If this count beats the recorded peak, the
    // compare-exchange raises the peak; on failure it reloads `most`, and the loop re-checks, so a
    // higher peak from another thread is never lowered.
    const int at_once = inside_.fetch_add(1) + 1;
    int most = most_at_once_.load();
    while (at_once > most && !most_at_once_.compare_exchange_weak(most, at_once)) {
    }
    // The guard decrements the count on every exit, including the throw and the early returns
    // below.
    struct Leave {
        std::atomic<int>& inside;
        ~Leave() { inside.fetch_sub(1); }
    } leave{inside_};
    const int index = calls_.fetch_add(1);
    // answers_ must not be empty. Past the end of the script, the last answer repeats: with 2
    // answers, the third call has index 2, clamped to 1.
    const Answer& answer = answers_.at(std::min<std::size_t>(static_cast<std::size_t>(index), answers_.size() - 1));
    {
        std::lock_guard lock(mutex_);
        // Sizes are recorded before the answer's outcome, so failing and throwing calls still
        // appear in sizes().
        sizes_.emplace_back(image.width, image.height);
    }
    if (answer.until_deadline) {
        while (!deadline.passed(answer.units)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A throw is checked before a failure, so an answer with both set throws.
    if (answer.throws) throw std::runtime_error("engine failure");
    if (answer.fail) return std::unexpected(std::string("failed"));
    return answer.lines;
}

std::vector<std::pair<int, int>> ScriptedRecognizer::sizes() const {
    // Returns a copy taken under the lock, so callers can read while other threads still record
    // sizes.
    std::lock_guard lock(mutex_);
    return sizes_;
}

ScriptedRecognizer::Answer line(const std::string& text, float confidence) {
    ScriptedRecognizer::Answer answer;
    answer.lines = {TextObservation{confidence, text}};
    return answer;
}

// An empty answer succeeds with no lines; it is not a failure.
ScriptedRecognizer::Answer nothing() { return {}; }

RecognitionDeadline far_deadline() { return RecognitionDeadline(std::chrono::hours(1)); }

// The time point sits in a shared_ptr, so every copy of the clock advances the same value. Each
// read adds `step` before returning, so with a step of 1 s, the reads give start + 1 s, then start
// + 2 s.
RecognitionDeadline::Clock stepping_clock(std::chrono::steady_clock::duration step) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    return [now, step] { return *now += step; };
}

namespace {
// Reads the whole file as raw bytes into a string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

// The program path is the build-time VARLO_OCR_PROGRAM. The child gets this process's environment
// with extra_env appended, and its standard output and error go to files in the scratch folder,
// which is also its working folder. A failed spawn returns status -1 with empty output, as does
// death by a signal.
ChildRun run_program(const Scratch& scratch, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env) {
    const std::string program = VARLO_OCR_PROGRAM;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    for (const auto& e : extra_env) env_storage.push_back(e);
    std::vector<char*> envp;
    // env_storage stops growing before these pointers are taken, so the pointers stay valid for
    // the spawn.
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto out_path = scratch.dir() / "child.out";
    const auto err_path = scratch.dir() / "child.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.dir().c_str());
    pid_t pid = 0;
    ChildRun run;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    // The capture files are removed after reading, so they do not remain in the scratch folder.
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return run;
}

// The pipe is created close-on-exec, but dup2 onto descriptor 1 gives the child a standard output
// without that flag, so the child keeps only that end. Standard error is inherited. A given
// environment's strings are borrowed for the spawn; otherwise this process's own environment is
// used.
StartedChild start_program(const Scratch& scratch, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment) {
    const std::string program = VARLO_OCR_PROGRAM;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    int fds[2];
    // A failed pipe or spawn returns {}, meaning pid -1 and out -1.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.dir().c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                               environment ? envp.data() : environ);
    // Closing the parent's write end right after spawning leaves the child as the only writer, so
    // the reading end sees end of file once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// An entry's name is its text before the first '='. An entry without '=' is compared whole. Added
// entries go after the kept ones.
std::vector<std::string> environment_with(const std::vector<std::string>& unset, const std::vector<std::string>& add) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end()) result.push_back(entry);
    }
    result.insert(result.end(), add.begin(), add.end());
    return result;
}

// Reads until end of file, polling at most one second at a time so the deadline is re-checked.
// Once the deadline passes, the child is killed and marked killed. Either way the read end is
// closed here, so the caller must not close it again, and wait4 then reaps the child and collects
// its resource usage.
FinishedChild finish_program(const StartedChild& child, std::chrono::steady_clock::duration give_up) {
    FinishedChild finished;
    const auto end = std::chrono::steady_clock::now() + give_up;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child.pid, SIGKILL);
            finished.killed = true;
            break;
        }
        pollfd p{child.out, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        // A poll error or timeout returns to the top of the loop, where the deadline is checked
        // again.
        if (ready <= 0) continue;
        const ssize_t n = ::read(child.out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        finished.out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    rusage usage{};
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // A killed child did not exit normally, so its status is -1.
    finished.usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // On Linux, ru_maxrss is in kilobytes, hence × 1024.
    finished.usage.peak_rss_bytes = usage.ru_maxrss * 1024L;
    // CPU time is user plus system time. With 1 s 600000 µs of user time and 0 s 500000 µs of
    // system time, this gives 1 + 1.1 = 2.1 seconds.
    finished.usage.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return finished;
}

// Counts every newline read so far on each pass. Because whole chunks are appended, the result can
// run past the requested line. Reads block without a timeout, and end of file or an error returns
// what has arrived.
std::string read_lines(int fd, std::size_t lines) {
    std::string out;
    char chunk[4096];
    while (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) < lines) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<std::string> proc_entries(int pid, const char* file) {
    const std::string bytes = slurp(std::filesystem::path("/proc") / std::to_string(pid) / file);
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        entries.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

}  // namespace ocr::testing

namespace ocr::testing {

// Each line must be one whole JSON value; nlohmann's parser throws on the first line that is not.
std::vector<nlohmann::json> parse_lines(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> parsed;
    for (const auto& l : lines) parsed.push_back(nlohmann::json::parse(l));
    return parsed;
}

// Every line, including the last, must end in a line feed, so "{}\n{}" throws, while empty text
// gives an empty list. An empty line in the middle reaches the parser, which throws.
std::vector<nlohmann::json> parse_stream(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) throw std::runtime_error("last line has no line feed");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parse_lines(lines);
}

// Meant for JSON objects: on an array, nlohmann's iterator key() throws, while null has no
// elements and gives an empty set.
std::set<std::string> keys_of(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

}  // namespace ocr::testing
