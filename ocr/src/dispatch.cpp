// Per-path dispatch by file name extension.
#include "ocr/dispatch.hpp"

#include "ocr/metadata.hpp"
#include "ocr/pdf.hpp"
#include "ocr/picture.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

namespace ocr {
namespace {

constexpr std::array<std::string_view, 6> image_extensions{"png", "jpg", "jpeg", "heic", "tiff", "webp"};
constexpr std::array<std::string_view, 1> pdf_extensions{"pdf"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view extension) {
    return std::find(set.begin(), set.end(), extension) != set.end();
}

}  // namespace

std::string path_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view extension = name.substr(dot + 1);
    // Locale-independent full Unicode lower-casing; malformed bytes are mended first, as the line will show them.
    gchar* valid = g_utf8_make_valid(extension.data(), static_cast<gssize>(extension.size()));
    gchar* lower = g_utf8_strdown(valid, -1);
    std::string result(lower);
    g_free(lower);
    g_free(valid);
    return result;
}

void process_picture(const std::string& path, const Recognition& recognition, Output& output) {
    auto source = ImageSource::open(path);
    if (!source) {
        output.output_error(path, "Could not load image");
        return;
    }
    auto image = source->first_image();
    if (!image) {
        output.output_error(path, "Could not load image");
        return;
    }
    std::optional<ExifData> exif;
    if (auto properties = source->properties()) exif = extract_exif(*properties);
    // The file's bytes go before the recognition, which takes the decoded picture over.
    source.reset();
    RecognitionResult result = ocr_image(std::move(*image), recognition);
    output.output_result(path, std::move(result.text), result.confidence, std::move(exif));
}

int run_ocr(std::span<const std::string> paths, const Recognition& recognition, Output& output,
            const BeforeRecognition& before_recognition) {
    if (paths.empty()) {
        output.output_error("", std::string(usage_text));
        return 1;
    }
    // Strictly one path after another, so the lines come out in the order of the arguments. The branch is told
    // by the name alone; the file is not looked at before.
    bool prepared = false;
    const auto prepare = [&](std::size_t index) {
        if (prepared || !before_recognition) return;
        prepared = true;
        before_recognition(paths.subspan(index));
    };
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        const std::string extension = path_extension(path);
        if (contains(pdf_extensions, extension)) {
            prepare(index);
            process_pdf(path, recognition, output);
        } else if (contains(image_extensions, extension)) {
            prepare(index);
            process_picture(path, recognition, output);
        } else {
            output.output_error(path, "Unsupported file type: " + extension);
        }
    }
    return 0;
}

}  // namespace ocr
