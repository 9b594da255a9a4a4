// The records of the output lines: one OcrResult per path, with the photo's ExifData nested in it.
#pragma once

#include <optional>
#include <string>

namespace ocr {

struct ExifData {
    std::optional<std::string> date_taken;
    std::optional<std::string> gps;
};

// Either a result (error absent) or a failure (path and error only).
struct OcrResult {
    std::string path;
    std::optional<std::string> text;
    std::optional<double> confidence;
    std::optional<ExifData> exif;
    std::optional<std::string> error;
};

}  // namespace ocr
