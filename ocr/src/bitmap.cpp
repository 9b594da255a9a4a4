// The pixel budget of a recognition.
#include "ocr/bitmap.hpp"

#include <algorithm>
#include <cmath>

namespace ocr {

ScaledSize fit_to_pixel_budget(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return {width, height, 1.0};
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const auto budget = static_cast<double>(max_recognition_pixels);
    if (pixels <= budget) return {width, height, 1.0};
    double scale = std::sqrt(budget / pixels);
    for (;;) {
        // A side that would vanish keeps one pixel; the other then takes what the budget leaves.
        const auto w = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(width) * scale));
        const auto h = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(height) * scale));
        if (w == 1 && h > max_recognition_pixels) return {1, max_recognition_pixels, scale};
        if (h == 1 && w > max_recognition_pixels) return {max_recognition_pixels, 1, scale};
        // Truncation can only make it smaller; floating point may leave the product a hair above the budget.
        if (w * h <= max_recognition_pixels) return {w, h, scale};
        scale *= 0.9999;
    }
}

}  // namespace ocr
