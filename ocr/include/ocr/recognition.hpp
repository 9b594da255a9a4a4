// Text recognition of one picture: the engine interface (one observation per recognised line), the reduction of
// the observations to a text and a mean confidence, and the call that waits for a recognition at most a limit.
#pragma once

#include "ocr/bitmap.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ocr {

// One recognised line: the engine's confidence (0 to 1) and its best reading, absent when the engine has none.
struct TextObservation {
    float confidence = 0.0f;
    std::optional<std::string> top_candidate;
};

// What a recognition gives: both present, or both absent (no text, a failed recognition or a time-out).
struct RecognitionResult {
    std::optional<std::string> text;
    std::optional<double> confidence;
};

// A recognition engine. recognize() runs on a worker thread and may outlive the caller that asked for it, so an
// engine is shared through a shared_ptr and must be safe to call from several threads at once.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines in reading order, or a failure text.
    virtual std::expected<std::vector<TextObservation>, std::string> recognize(const Bitmap& image) const = 0;
};

// Lines below this confidence are dropped.
inline constexpr float min_line_confidence = 0.3f;
// How long one picture or one PDF page may hold up the run.
inline constexpr std::chrono::steady_clock::duration default_recognition_limit = std::chrono::seconds(10);

// The engine and the limit that every recognition of a run uses.
struct Recognition {
    std::shared_ptr<const TextRecognizer> engine;
    std::chrono::steady_clock::duration limit = default_recognition_limit;
};

// Keeps the lines at or above min_line_confidence that have a reading; joins their readings with line feeds and
// averages their confidences. Both absent when no line is kept.
RecognitionResult summarize_observations(const std::vector<TextObservation>& observations);

// Recognises image on a worker thread and waits for it at most recognition.limit on the monotonic clock. A late
// recognition is not cancelled: it finishes in the background, owning the image and its result slot, and its
// result is dropped. Never fails; every failure gives both absent.
RecognitionResult ocr_image(std::shared_ptr<const Bitmap> image, const Recognition& recognition);

// Recognitions that were started and have not finished yet, including the ones whose caller gave up.
std::size_t recognitions_in_flight();

// The Tesseract engine with the English model: the LSTM recogniser with its dictionary, automatic page layout,
// one observation per text line. Each call builds its own engine instance, so calls may overlap.
std::shared_ptr<const TextRecognizer> make_tesseract_recognizer();

}  // namespace ocr
