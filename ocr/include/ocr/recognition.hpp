// Text recognition of one picture: the engine interface (one observation per recognised line), the deadline that
// stops an engine, and the reduction of the observations to a text and a mean confidence.
#pragma once

#include "ocr/bitmap.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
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

// How long a recognition may run. The engine asks before each unit of text it reads, giving the number of units
// its layout analysis found on the picture (Tesseract reads the words of a line together, so a unit is about a
// line): a picture of up to units_per_part units gets the limit once, a denser one the limit again for each
// further part of units_per_part units, up to max_parts. The time counts from the start of the recognition,
// layout analysis included, on the monotonic clock.
class RecognitionDeadline {
public:
    // Units that one limit covers, with room for a loaded machine: a dense letter page scanned at 300 dpi holds
    // about 60 and takes the engine some 7 seconds of one core; an A1 page drawn at twice its size about 90, in
    // some 16 seconds.
    static constexpr std::size_t units_per_part = 40;
    static constexpr std::size_t max_parts = 6;

    // What the deadline reads the time from: the monotonic clock, unless a test plays one.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts counting now.
    explicit RecognitionDeadline(std::chrono::steady_clock::duration limit, Clock clock = {})
        : clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)), start_(clock_()),
          limit_(limit) {}

    // The time a picture of `units` units of text may take.
    std::chrono::steady_clock::duration allowed(std::size_t units) const;
    // Whether that time has passed.
    bool passed(std::size_t units) const { return clock_() - start_ >= allowed(units); }

private:
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration limit_;
};

// A recognition engine. recognize() runs on the caller's thread, one call at a time; it owns the picture and may
// let go of it as soon as it has taken its own copy. Past its deadline it stops and gives the lines it read so
// far, so that a page too dense for its time still gives the part that was read.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines in reading order, or a failure text.
    virtual std::expected<std::vector<TextObservation>, std::string> recognize(
        Bitmap image, const RecognitionDeadline& deadline) const = 0;
};

// Lines below this confidence are dropped.
inline constexpr float min_line_confidence = 0.3f;
// How long one picture, one PDF page, or one part of a dense one may hold up the run.
inline constexpr std::chrono::steady_clock::duration default_recognition_limit = std::chrono::seconds(10);

// The engine and the limit that every recognition of a run uses.
struct Recognition {
    std::shared_ptr<const TextRecognizer> engine;
    std::chrono::steady_clock::duration limit = default_recognition_limit;
    RecognitionDeadline::Clock clock = {};
};

// Keeps the lines at or above min_line_confidence that have a reading; joins their readings with line feeds and
// averages their confidences. Both absent when no line is kept.
RecognitionResult summarize_observations(const std::vector<TextObservation>& observations);

// Recognises image with the run's engine under its deadline. Never fails; every failure gives both absent.
RecognitionResult ocr_image(Bitmap image, const Recognition& recognition);

// The Tesseract engine with the English model: the LSTM recogniser with its dictionary, automatic page layout,
// one observation per text line. The engine is loaded at the first call and serves every later one.
std::shared_ptr<const TextRecognizer> make_tesseract_recognizer();

}  // namespace ocr
