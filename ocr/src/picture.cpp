// Picture sources: the file read once, decoded by Leptonica or libheif, its metadata read by Exiv2.
#include "ocr/picture.hpp"

#include <exiv2/exiv2.hpp>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

namespace ocr {
namespace {

// The decoders report problems on standard error, which this program keeps silent; a picture they cannot read
// is reported in its own output line instead.
void silence_decoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
    // Non-blocking, so that opening a FIFO named like a picture does not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    struct stat info {};
    // A directory or a device named like a picture is no picture; a FIFO would block the run.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::vector<std::uint8_t> bytes;
        try {
            bytes.reserve(static_cast<std::size_t>(info.st_size));
            std::uint8_t chunk[65536];
            for (;;) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (n == 0) {
                    result = std::move(bytes);
                    break;
                }
                bytes.insert(bytes.end(), chunk, chunk + n);
            }
        } catch (const std::bad_alloc&) {
            result.reset();
        }
    }
    ::close(fd);
    return result;
}

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The most bytes a picture may take decoded, before it is scaled down to the pixel budget: a grey picture of
// 20000 x 20000 pixels, or a colour one of about 11500 x 11500. What would take more is not decoded at all; a
// JPEG is decoded at a half, a quarter or an eighth of its size first.
constexpr std::int64_t max_decoded_bytes = std::int64_t{512} << 20;

std::int64_t decoded_bytes(std::int64_t width, std::int64_t height, int depth) {
    // Black and white stays one bit a pixel until it is scaled to grey. Other pictures of fewer than eight bits a
    // pixel, and those with a palette, pass through eight bits on the way.
    if (depth == 1) return width * height / 8;
    const int stored = depth >= 24 ? 32 : (depth <= 8 ? 8 : depth);
    return width * height * (stored / 8);
}

// The reduction at which libjpeg decodes a JPEG: an eighth, a quarter or a half of its size cost little more
// than the smaller picture, and the largest that still leaves the budget's pixels is taken.
int jpeg_reduction(std::int64_t width, std::int64_t height) {
    int reduction = 1;
    while (reduction < 8 && (width / (reduction * 2)) * (height / (reduction * 2)) >= max_recognition_pixels)
        reduction *= 2;
    return reduction;
}

std::uint64_t read_unsigned(const std::uint8_t* p, int size, bool little) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint64_t{p[little ? i : size - 1 - i]} << (8 * i);
    return value;
}

// Where the first image's Orientation entry keeps its value inside a TIFF file, when it has one that turns or
// mirrors the picture; classic and big TIFF alike.
std::optional<std::size_t> tiff_orientation_offset(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint16_t orientation_tag = 274;
    constexpr std::uint16_t short_type = 3;
    if (bytes.size() < 16) return std::nullopt;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M')) return std::nullopt;
    const std::uint64_t version = read_unsigned(&bytes[2], 2, little);
    const bool big = version == 43;
    if (version != 42 && !big) return std::nullopt;
    const std::uint64_t ifd = big ? read_unsigned(&bytes[8], 8, little) : read_unsigned(&bytes[4], 4, little);
    const int count_size = big ? 8 : 2;
    const std::uint64_t entry_size = big ? 20 : 12;
    if (ifd > bytes.size() || bytes.size() - ifd < static_cast<std::uint64_t>(count_size)) return std::nullopt;
    const std::uint64_t entries = read_unsigned(&bytes[ifd], count_size, little);
    const std::uint64_t first = ifd + static_cast<std::uint64_t>(count_size);
    if (entries > (bytes.size() - first) / entry_size) return std::nullopt;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t entry = static_cast<std::size_t>(first + i * entry_size);
        if (read_unsigned(&bytes[entry], 2, little) != orientation_tag) continue;
        if (read_unsigned(&bytes[entry + 2], 2, little) != short_type) return std::nullopt;
        const std::size_t value = entry + (big ? 12 : 8);
        if (read_unsigned(&bytes[value], 2, little) == 1) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

PIX* read_with_leptonica(const std::vector<std::uint8_t>& bytes) {
    // Leptonica turns a TIFF by its Orientation entry; the pixels are to be read as they lie, as for the other
    // formats, so a copy with the entry set to "top left" (the rows as stored) is read instead.
    if (const auto orientation = tiff_orientation_offset(bytes)) {
        std::vector<std::uint8_t> upright = bytes;
        const bool little = bytes[0] == 'I';
        upright[*orientation] = little ? 1 : 0;
        upright[*orientation + 1] = little ? 0 : 1;
        return pixReadMem(upright.data(), upright.size());
    }
    return pixReadMem(bytes.data(), bytes.size());
}

bool is_jpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void leave_jpeg(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}
void drop_jpeg_message(j_common_ptr, int) {}
void drop_jpeg_output(j_common_ptr) {}

// A JPEG that Leptonica refuses because its data ends early or is damaged part of the way, read as far as it
// goes, as picture viewers show it: libjpeg fills what is missing at the end, and rows after a fault stay white.
// None when not one row decodes. Grey and colour pictures only.
std::optional<Bitmap> decode_damaged_jpeg(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leave_jpeg;
    errors.manager.emit_message = drop_jpeg_message;
    errors.manager.output_message = drop_jpeg_output;
    // Only plain data lives across the jump: the bitmap is reached through a pointer made before it.
    auto bitmap = std::make_unique<Bitmap>();
    // Changed after setjmp and read after the jump, so kept in memory.
    volatile JDIMENSION rows = 0;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        if (rows == 0) return std::nullopt;
        return std::move(*bitmap);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        (info.jpeg_color_space != JCS_GRAYSCALE && info.num_components != 3)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(jpeg_reduction(info.image_width, info.image_height));
    jpeg_start_decompress(&info);
    if (decoded_bytes(info.output_width, info.output_height, 32) > max_decoded_bytes ||
        !bitmap_size_allowed(info.output_width, info.output_height) ||
        info.output_components != (info.out_color_space == JCS_RGB ? 3 : 1)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    bitmap->width = static_cast<int>(info.output_width);
    bitmap->height = static_cast<int>(info.output_height);
    bitmap->pixels.assign(static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height) * 4, 255);
    std::vector<JSAMPLE> line(static_cast<std::size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = line.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
        std::uint8_t* out = bitmap->pixels.data() + static_cast<std::size_t>(rows) * bitmap->bytes_per_row();
        for (JDIMENSION x = 0; x < info.output_width; ++x, out += 4) {
            const JSAMPLE* in = &line[static_cast<std::size_t>(x) * info.output_components];
            out[0] = in[0];
            out[1] = info.output_components == 3 ? in[1] : in[0];
            out[2] = info.output_components == 3 ? in[2] : in[0];
        }
        rows = rows + 1;
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (rows == 0) return std::nullopt;
    return std::move(*bitmap);
}

// The picture's pixels as the engine receives them: grey for a picture without colour, red, green, blue and
// alpha otherwise; the picture let go of as its pixels are taken.
std::optional<Bitmap> bitmap_from(PixPtr pix) {
    const int width = pixGetWidth(pix.get());
    const int height = pixGetHeight(pix.get());
    const int depth = pixGetDepth(pix.get());
    const int words_per_line = pixGetWpl(pix.get());
    const l_uint32* data = pixGetData(pix.get());
    if (!bitmap_size_allowed(width, height) || !data || (depth != 8 && depth != 32) || pixGetColormap(pix.get()))
        return std::nullopt;
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.format = depth == 8 ? PixelFormat::grey : PixelFormat::rgba;
    bitmap.resolution = pixGetYRes(pix.get());
    bitmap.pixels.resize(bitmap.expected_size());
    std::uint8_t* out = bitmap.pixels.data();
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * words_per_line;
        if (depth == 8) {
            for (int x = 0; x < width; ++x) *out++ = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // Leptonica keeps a pixel as one word, red in the high byte, whatever the byte order.
            const l_uint32 word = line[x];
            *out++ = static_cast<std::uint8_t>(word >> L_RED_SHIFT);
            *out++ = static_cast<std::uint8_t>(word >> L_GREEN_SHIFT);
            *out++ = static_cast<std::uint8_t>(word >> L_BLUE_SHIFT);
            *out++ = 255;
        }
    }
    return bitmap;
}

// Makes a decoded picture one the engine takes, within the pixel budget: a palette resolved, fewer than eight
// bits widened to eight, a larger picture scaled down (black and white to grey, which keeps thin strokes),
// transparency laid over white. Each step lets go of the picture before it as soon as it has its own.
std::optional<Bitmap> prepare_for_recognition(PixPtr pix) {
    const auto replace = [&pix](PIX* next) {
        if (!next) return false;
        pix.reset(next);
        return true;
    };
    const std::int64_t width = pixGetWidth(pix.get());
    const std::int64_t height = pixGetHeight(pix.get());
    const ScaledSize fitted = fit_to_pixel_budget(width, height);
    const bool scale = fitted.width != width || fitted.height != height;
    if (pixGetColormap(pix.get())) {
        // A large picture goes to grey before it is scaled: a colour copy at its full size could take gigabytes.
        if (!replace(pixRemoveColormap(pix.get(), scale ? REMOVE_CMAP_TO_GRAYSCALE : REMOVE_CMAP_BASED_ON_SRC)))
            return std::nullopt;
    }
    int depth = pixGetDepth(pix.get());
    if (depth != 1 && depth != 8 && depth != 32) {
        if (!replace(depth == 24 ? pixConvertTo32(pix.get()) : pixConvertTo8(pix.get(), 0))) return std::nullopt;
        depth = pixGetDepth(pix.get());
    }
    if (scale) {
        const auto sx = static_cast<l_float32>(static_cast<double>(fitted.width) / static_cast<double>(width));
        const auto sy = static_cast<l_float32>(static_cast<double>(fitted.height) / static_cast<double>(height));
        const l_int32 resolution = pixGetYRes(pix.get());
        if (depth == 1) {
            if (!replace(pixScaleToGray(pix.get(), std::min(sx, sy)))) return std::nullopt;
        } else if (!replace(pixScale(pix.get(), sx, sy))) {
            return std::nullopt;
        }
        pixSetResolution(pix.get(), static_cast<l_int32>(resolution * sx), static_cast<l_int32>(resolution * sy));
        depth = pixGetDepth(pix.get());
    }
    if (depth == 32 && pixGetSpp(pix.get()) == 4) {
        if (!replace(pixRemoveAlpha(pix.get()))) return std::nullopt;
    }
    if (depth == 1 && !replace(pixConvertTo8(pix.get(), 0))) return std::nullopt;
    return bitmap_from(std::move(pix));
}

// A red, green, blue, alpha bitmap from one of the decoders that give no Leptonica picture, within the budget.
std::optional<Bitmap> fit_rgba(Bitmap bitmap) {
    const ScaledSize fitted = fit_to_pixel_budget(bitmap.width, bitmap.height);
    if (fitted.width == bitmap.width && fitted.height == bitmap.height) return bitmap;
    PixPtr pix(pixCreate(bitmap.width, bitmap.height, 32));
    if (!pix) return std::nullopt;
    l_uint32* data = pixGetData(pix.get());
    const int words_per_line = pixGetWpl(pix.get());
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* in = bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.bytes_per_row();
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * words_per_line;
        for (int x = 0; x < bitmap.width; ++x, in += 4)
            line[x] = (l_uint32{in[0]} << L_RED_SHIFT) | (l_uint32{in[1]} << L_GREEN_SHIFT) |
                      (l_uint32{in[2]} << L_BLUE_SHIFT);
    }
    bitmap = Bitmap();
    return prepare_for_recognition(std::move(pix));
}

std::optional<Bitmap> decode_with_leptonica(const std::vector<std::uint8_t>& bytes) {
    // The picture's size is read first: what its pixels would take decides whether, and how, it is decoded.
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, palette = 0;
    const auto damaged_jpeg = [&bytes]() -> std::optional<Bitmap> {
        if (!is_jpeg(bytes)) return std::nullopt;
        auto bitmap = decode_damaged_jpeg(bytes);
        if (!bitmap) return std::nullopt;
        return fit_rgba(std::move(*bitmap));
    };
    if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &width, &height, &bits, &samples, &palette) != 0)
        return damaged_jpeg();
    PixPtr pix;
    if (format == IFF_JFIF_JPEG) {
        const l_int32 reduction = jpeg_reduction(width, height);
        if (decoded_bytes(width / reduction, height / reduction, bits * samples) > max_decoded_bytes)
            return std::nullopt;
        l_int32 warnings = 0;
        pix.reset(pixReadMemJpeg(bytes.data(), bytes.size(), 0, reduction, &warnings, 0));
    } else {
        if (decoded_bytes(width, height, bits * samples) > max_decoded_bytes) return std::nullopt;
        // Reads the first image only (page 0 of a multi-page TIFF).
        pix.reset(read_with_leptonica(bytes));
    }
    if (!pix) return damaged_jpeg();
    return prepare_for_recognition(std::move(pix));
}

std::uint8_t over_white(std::uint8_t colour, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

bool is_animated_webp(const std::vector<std::uint8_t>& bytes) {
    WebPBitstreamFeatures features;
    return WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK && features.has_animation;
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame of an animated WebP as it shows on the canvas, over white.
std::optional<Bitmap> decode_first_webp_frame(const std::vector<std::uint8_t>& bytes) {
    // The decoder takes memory for the whole canvas at once, and the frame is copied out of it, so its size is
    // looked at first.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
        2 * decoded_bytes(features.width, features.height, 32) > max_decoded_bytes)
        return std::nullopt;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::nullopt;
    const auto width = static_cast<std::int64_t>(info.canvas_width);
    const auto height = static_cast<std::int64_t>(info.canvas_height);
    if (2 * decoded_bytes(width, height, 32) > max_decoded_bytes) return std::nullopt;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return std::nullopt;

    Bitmap bitmap;
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    bitmap.pixels.resize(size);
    std::uint8_t* out = bitmap.pixels.data();
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint8_t alpha = frame[i + 3];
        out[i] = over_white(frame[i], alpha);
        out[i + 1] = over_white(frame[i + 1], alpha);
        out[i + 2] = over_white(frame[i + 2], alpha);
        out[i + 3] = 255;
    }
    decoder.reset();
    return fit_rgba(std::move(bitmap));
}

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

struct OpenHeif {
    HeifContext context;
    HeifHandle primary;
};

std::optional<OpenHeif> open_heif(const std::vector<std::uint8_t>& bytes) {
    OpenHeif heif{HeifContext(heif_context_alloc()), nullptr};
    if (!heif.context) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(heif.context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(heif.context.get(), &handle).code != heif_error_Ok || !handle)
        return std::nullopt;
    heif.primary.reset(handle);
    return heif;
}

std::optional<Bitmap> decode_with_libheif(const std::vector<std::uint8_t>& bytes) {
    auto heif = open_heif(bytes);
    if (!heif) return std::nullopt;
    // A picture too large is not decoded at all: its pixels alone would take gigabytes, and they are copied out
    // of the decoder's picture.
    if (2 * decoded_bytes(heif_image_handle_get_width(heif->primary.get()),
                          heif_image_handle_get_height(heif->primary.get()), 32) >
        max_decoded_bytes)
        return std::nullopt;
    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return std::nullopt;
    // The pixels as they are stored: the container's rotation and mirroring are orientation, which is not applied.
    options->ignore_transformations = 1;
    heif_image* decoded = nullptr;
    if (heif_decode_image(heif->primary.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get())
                .code != heif_error_Ok ||
        !decoded)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageDeleter> image(decoded);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || !bitmap_size_allowed(width, height) || stride < width * 4) return std::nullopt;

    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* out = bitmap.pixels.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, in += 4) {
            const std::uint8_t alpha = in[3];
            *out++ = over_white(in[0], alpha);
            *out++ = over_white(in[1], alpha);
            *out++ = over_white(in[2], alpha);
            *out++ = 255;
        }
    }
    image.reset();
    heif.reset();
    return fit_rgba(std::move(bitmap));
}

// A number made of one or more components: degrees, minutes, seconds for a coordinate; one value otherwise.
// None for a component that is not a finite number (a rational with a zero denominator).
std::optional<double> number_of(const Exiv2::Exifdatum& datum) {
    const long count = datum.count();
    if (count <= 0) return std::nullopt;
    const long used = count >= 3 ? 3 : 1;
    const Exiv2::TypeId type = datum.typeId();
    double total = 0.0;
    double scale = 1.0;
    for (long i = 0; i < used; ++i, scale *= 60.0) {
        double component;
        if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
            const Exiv2::Rational r = datum.toRational(i);
            if (r.second == 0) return std::nullopt;
            component = static_cast<double>(r.first) / static_cast<double>(r.second);
        } else {
            component = static_cast<double>(datum.toFloat(i));
        }
        if (!std::isfinite(component)) return std::nullopt;
        total += component / scale;
    }
    return total;
}

std::optional<PropertyValue> property_of(const Exiv2::Exifdatum& datum) {
    switch (datum.typeId()) {
        case Exiv2::asciiString: {
            std::string text = datum.toString();
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return PropertyValue(std::move(text));
        }
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::unsignedRational:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::signedRational:
        case Exiv2::tiffFloat:
        case Exiv2::tiffDouble:
            if (auto number = number_of(datum)) return PropertyValue(*number);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

ImageProperties properties_from(const Exiv2::ExifData& exif) {
    ImageProperties properties;
    struct Wanted {
        const char* exiv2_key;
        std::string_view key;
        bool gps;
    };
    static constexpr Wanted wanted[] = {
        {"Exif.Photo.DateTimeOriginal", key_date_time_original, false},
        {"Exif.GPSInfo.GPSLatitude", key_latitude, true},
        {"Exif.GPSInfo.GPSLatitudeRef", key_latitude_ref, true},
        {"Exif.GPSInfo.GPSLongitude", key_longitude, true},
        {"Exif.GPSInfo.GPSLongitudeRef", key_longitude_ref, true},
    };
    for (const auto& datum : exif) {
        if (datum.groupName() == "Photo" && !properties.exif) properties.exif.emplace();
        if (datum.groupName() == "GPSInfo" && !properties.gps) properties.gps.emplace();
    }
    for (const auto& w : wanted) {
        auto it = exif.findKey(Exiv2::ExifKey(w.exiv2_key));
        if (it == exif.end()) continue;
        auto value = property_of(*it);
        if (!value) continue;
        auto& group = w.gps ? properties.gps : properties.exif;
        if (!group) group.emplace();
        group->emplace(std::string(w.key), std::move(*value));
    }
    return properties;
}

// The Exif block of a HEIF file, as libheif stores it: a four-byte big-endian offset to the TIFF header, then
// the block itself.
std::optional<std::vector<std::uint8_t>> heif_exif_block(const std::vector<std::uint8_t>& bytes) {
    auto heif = open_heif(bytes);
    if (!heif) return std::nullopt;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(heif->primary.get(), "Exif", &id, 1) < 1)
        return std::vector<std::uint8_t>{};
    const std::size_t size = heif_image_handle_get_metadata_size(heif->primary.get(), id);
    std::vector<std::uint8_t> block(size);
    if (size < 4 || heif_image_handle_get_metadata(heif->primary.get(), id, block.data()).code != heif_error_Ok)
        return std::vector<std::uint8_t>{};
    const std::size_t offset = (std::size_t{block[0]} << 24) | (std::size_t{block[1]} << 16) |
                               (std::size_t{block[2]} << 8) | std::size_t{block[3]};
    if (offset > size - 4) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(block.begin() + 4 + static_cast<std::ptrdiff_t>(offset), block.end());
}

}  // namespace

std::optional<ImageSource> ImageSource::open(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::nullopt;
    return ImageSource(std::move(*bytes));
}

bool ImageSource::is_heif() const {
    const int probe = static_cast<int>(bytes_.size() < 12 ? bytes_.size() : 12);
    return probe >= 12 && heif_check_filetype(bytes_.data(), probe) == heif_filetype_yes_supported;
}

std::optional<Bitmap> ImageSource::first_image() const {
    silence_decoders();
    if (bytes_.empty()) return std::nullopt;
    try {
        if (is_heif()) return decode_with_libheif(bytes_);
        // Leptonica reads only still WebP pictures; the first frame of an animation is decoded here.
        if (is_animated_webp(bytes_)) return decode_first_webp_frame(bytes_);
        return decode_with_leptonica(bytes_);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<ImageProperties> ImageSource::properties() const {
    silence_decoders();
    if (bytes_.empty()) return std::nullopt;
    try {
        if (is_heif()) {
            auto block = heif_exif_block(bytes_);
            if (!block) return std::nullopt;
            Exiv2::ExifData exif;
            if (!block->empty())
                Exiv2::ExifParser::decode(exif, block->data(), static_cast<std::uint32_t>(block->size()));
            return properties_from(exif);
        }
        auto image = Exiv2::ImageFactory::open(bytes_.data(), static_cast<long>(bytes_.size()));
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        return properties_from(image->exifData());
    } catch (...) {
        // Exiv2 reports an unknown or damaged container by throwing; that is metadata that cannot be read.
        return std::nullopt;
    }
}

}  // namespace ocr
