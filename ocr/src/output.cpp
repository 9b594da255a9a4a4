// Encoding of the records as compact JSON objects, and the two operations that write a line.
#include "ocr/output.hpp"

#include "json/writer.hpp"

#include <cmath>

#include "base/utf8_decode.hpp"

namespace ocr {
namespace {

// Paths come from the command line as bytes; a line must be valid UTF-8, so a malformed sequence is written as
// U+FFFD. Recognised text and metadata are mended the same way.
std::string as_utf8(const std::string& text) { return base::decode_utf8_lossy(text); }

}  // namespace

std::optional<std::string> encode_result(const OcrResult& result) {
    // A number without a JSON form: the record is refused as a whole rather than written with a null.
    if (result.confidence && !std::isfinite(*result.confidence)) return std::nullopt;
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("path");
    writer.value(std::string_view(as_utf8(result.path)));
    if (result.text) {
        writer.key("text");
        writer.value(std::string_view(as_utf8(*result.text)));
    }
    if (result.confidence) {
        writer.key("confidence");
        writer.value(*result.confidence);
    }
    if (result.exif) {
        writer.key("exif");
        writer.begin_object();
        if (result.exif->date_taken) {
            writer.key("date_taken");
            writer.value(std::string_view(as_utf8(*result.exif->date_taken)));
        }
        if (result.exif->gps) {
            writer.key("gps");
            writer.value(std::string_view(as_utf8(*result.exif->gps)));
        }
        writer.end_object();
    }
    if (result.error) {
        writer.key("error");
        writer.value(std::string_view(as_utf8(*result.error)));
    }
    writer.end_object();
    return out;
}

LineSink stream_sink(std::FILE* stream) {
    return [stream](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
        // Each line goes out as soon as its path is done: a run that is cut short still leaves the lines of the
        // paths before, and the reader sees each line as it comes.
        std::fflush(stream);
    };
}

void Output::output_result(const std::string& path, std::optional<std::string> text,
                           std::optional<double> confidence, std::optional<ExifData> exif) {
    write(OcrResult{path, std::move(text), confidence, std::move(exif), std::nullopt});
}

void Output::output_error(const std::string& path, const std::string& message) {
    write(OcrResult{path, std::nullopt, std::nullopt, std::nullopt, message});
}

void Output::write(const OcrResult& result) {
    // A record without a JSON form leaves no line; the run goes on with the next path.
    if (auto line = encode_result(result)) sink_(*line);
}

}  // namespace ocr
