// Result lines: each record becomes one compact JSON object with its absent fields left out, followed by a
// line feed. outputResult and outputError are the only ways a line is written.
#pragma once

#include "ocr/records.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ocr {

// The JSON object of a record, or none when the record has no JSON form (a confidence that is not finite).
std::optional<std::string> encode_result(const OcrResult& result);

// Receives each encoded line, without its line feed.
using LineSink = std::function<void(std::string_view line)>;

// A sink that writes to a stdio stream, each line followed by a line feed and flushed at once.
LineSink stream_sink(std::FILE* stream);

class Output {
public:
    explicit Output(LineSink sink) : sink_(std::move(sink)) {}

    void output_result(const std::string& path, std::optional<std::string> text, std::optional<double> confidence,
                       std::optional<ExifData> exif);
    void output_error(const std::string& path, const std::string& message);

private:
    void write(const OcrResult& result);
    LineSink sink_;
};

}  // namespace ocr
