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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {
// Test processes load the recognition engine too; like the program, they re-start with one OpenMP thread before
// any test runs, or recognitions crawl on a busy machine.
[[gnu::constructor]] void single_recognition_thread() { ocr::limit_recognition_threads(); }
}  // namespace

namespace ocr::testing {

namespace {

Bitmap from_cairo(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    Bitmap bitmap;
    bitmap.width = cairo_image_surface_get_width(surface);
    bitmap.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    bitmap.rgba.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint32_t word;
            std::memcpy(&word, data + y * stride + x * 4, 4);
            std::uint8_t* p = &bitmap.rgba[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
            p[0] = static_cast<std::uint8_t>(word >> 16);
            p[1] = static_cast<std::uint8_t>(word >> 8);
            p[2] = static_cast<std::uint8_t>(word);
            p[3] = static_cast<std::uint8_t>(word >> 24);
        }
    }
    return bitmap;
}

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

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};

std::unique_ptr<PIX, PixDeleter> to_pix(const Bitmap& bitmap) {
    std::unique_ptr<PIX, PixDeleter> pix(pixCreate(bitmap.width, bitmap.height, 32));
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const std::uint8_t* p = &bitmap.rgba[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
            pixSetRGBPixel(pix.get(), x, y, p[0], p[1], p[2]);
        }
    return pix;
}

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
                std::memcpy(plane + y * stride + x * 3, &bitmap.rgba[(static_cast<std::size_t>(y) * bitmap.width + x) * 4], 3);
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_image_handle* handle = nullptr;
        ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
        if (ok && !exif_block.empty())
            ok = heif_context_add_exif_metadata(context, handle, exif_block.data(), static_cast<int>(exif_block.size()))
                     .code == heif_error_Ok;
        if (handle) heif_image_handle_release(handle);
        ok = ok && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return ok;
}

}  // namespace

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

Bitmap blank_bitmap(int width, int height) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.assign(static_cast<std::size_t>(width) * height * 4, 255);
    return bitmap;
}

bool write_picture(const Bitmap& bitmap, PictureFormat format, const std::string& path) {
    if (format == PictureFormat::heic) return write_heic(bitmap, path);
    auto pix = to_pix(bitmap);
    l_int32 type = IFF_PNG;
    switch (format) {
        case PictureFormat::png: type = IFF_PNG; break;
        case PictureFormat::jpeg: type = IFF_JFIF_JPEG; break;
        case PictureFormat::tiff: type = IFF_TIFF_ZIP; break;
        case PictureFormat::webp: type = IFF_WEBP; break;
        case PictureFormat::heic: break;
    }
    return pixWrite(path.c_str(), pix.get(), type) == 0;
}

bool write_two_page_tiff(const Bitmap& first, const Bitmap& second, const std::string& path) {
    auto a = to_pix(first);
    auto b = to_pix(second);
    return pixWriteTiff(path.c_str(), a.get(), IFF_TIFF_ZIP, "w") == 0 &&
           pixWriteTiff(path.c_str(), b.get(), IFF_TIFF_ZIP, "a") == 0;
}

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
    for (int y = 0; y < bitmap.height && ok; ++y) {
        for (int x = 0; x < bitmap.width; ++x)
            std::memcpy(&row[static_cast<std::size_t>(x) * 3],
                        &bitmap.rgba[(static_cast<std::size_t>(y) * bitmap.width + x) * 4], 3);
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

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
        ok = ok && WebPConfigInit(&config) && WebPPictureInit(&picture);
        if (!ok) break;
        config.lossless = 1;
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        ok = WebPPictureImportRGBA(&picture, frame.rgba.data(), frame.bytes_per_row()) &&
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

void write_transparent_text_png(const std::string& text, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 100);
    cairo_t* cr = cairo_create(surface);
    draw_lines(cr, {text}, 40, 20, 10);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

namespace {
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

void write_photo_metadata(const std::string& path, const PhotoMetadata& metadata) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    fill_exif(image->exifData(), metadata);
    image->writeMetadata();
}

bool write_heic_photo(const Bitmap& bitmap, const PhotoMetadata& metadata, const std::string& path) {
    Exiv2::ExifData exif;
    fill_exif(exif, metadata);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return write_heic(bitmap, path, std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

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
    return run_command({"qpdf", "--encrypt", user, owner, "256", "--", in, out});
}

std::expected<std::vector<TextObservation>, std::string> ScriptedRecognizer::recognize(const Bitmap& image) const {
    const int index = calls_.fetch_add(1);
    const Answer& answer = answers_.at(std::min<std::size_t>(static_cast<std::size_t>(index), answers_.size() - 1));
    {
        std::unique_lock lock(mutex_);
        sizes_.emplace_back(image.width, image.height);
        if (answer.hold) released_cv_.wait(lock, [&] { return released_; });
    }
    if (answer.throws) throw std::runtime_error("engine failure");
    if (answer.fail) return std::unexpected(std::string("failed"));
    return answer.lines;
}

void ScriptedRecognizer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

std::vector<std::pair<int, int>> ScriptedRecognizer::sizes() const {
    std::lock_guard lock(mutex_);
    return sizes_;
}

ScriptedRecognizer::Answer line(const std::string& text, float confidence) {
    return {{TextObservation{confidence, text}}, false, false, false};
}

ScriptedRecognizer::Answer nothing() { return {}; }

void wait_for_recognitions() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recognitions_in_flight() > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace {
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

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
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return run;
}

StartedChild start_program(const Scratch& scratch, const std::vector<std::string>& args) {
    const std::string program = VARLO_OCR_PROGRAM;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.dir().c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

}  // namespace ocr::testing

namespace ocr::testing {

std::vector<nlohmann::json> parse_lines(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> parsed;
    for (const auto& l : lines) parsed.push_back(nlohmann::json::parse(l));
    return parsed;
}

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

std::set<std::string> keys_of(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

}  // namespace ocr::testing
