// Reduction of recognised lines to one result, the deadline of a recognition, and the call that runs one.
#include "ocr/recognition.hpp"

#include <utility>

namespace ocr {

RecognitionResult summarize_observations(const std::vector<TextObservation>& observations) {
    std::string text;
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& observation : observations) {
        // Compared in single precision, as the engine reports it: a line of exactly 0.3f stays, NaN goes.
        if (!(observation.confidence >= min_line_confidence)) continue;
        if (!observation.top_candidate) continue;
        if (count > 0) text.push_back('\n');
        text += *observation.top_candidate;
        sum += static_cast<double>(observation.confidence);
        ++count;
    }
    if (count == 0) return {};
    return {std::move(text), sum / static_cast<double>(count)};
}

std::chrono::steady_clock::duration RecognitionDeadline::allowed(std::size_t units) const {
    const std::size_t needed = (units + units_per_part - 1) / units_per_part;
    const std::size_t parts = needed < 1 ? 1 : (needed > max_parts ? max_parts : needed);
    return limit_ * static_cast<int>(parts);
}

RecognitionResult ocr_image(Bitmap image, const Recognition& recognition) {
    if (!recognition.engine) return {};
    // The deadline counts from here, so that the engine's own set-up and layout analysis are inside the limit.
    const RecognitionDeadline deadline(recognition.limit, recognition.clock);
    // An engine that throws counts as a failed recognition.
    try {
        auto observations = recognition.engine->recognize(std::move(image), deadline);
        if (!observations) return {};
        return summarize_observations(*observations);
    } catch (...) {
        return {};
    }
}

}  // namespace ocr
