// Reduction of recognised lines to one result, and the bounded wait for a recognition on its worker thread.
#include "ocr/recognition.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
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

namespace {

std::atomic<std::size_t> in_flight{0};

// Where a worker leaves its result. The caller and the worker each hold it, so whichever finishes last frees it:
// a worker that outlives its caller still writes into live memory.
struct ResultSlot {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    RecognitionResult result;
};

}  // namespace

std::size_t recognitions_in_flight() { return in_flight.load(); }

RecognitionResult ocr_image(std::shared_ptr<const Bitmap> image, const Recognition& recognition) {
    if (!image || !recognition.engine) return {};
    auto slot = std::make_shared<ResultSlot>();
    std::shared_ptr<const TextRecognizer> engine = recognition.engine;

    in_flight.fetch_add(1);
    try {
        std::thread([slot, image = std::move(image), engine = std::move(engine)]() mutable {
            RecognitionResult result;
            // Nothing may escape the worker thread; an engine that throws counts as a failed recognition.
            try {
                auto observations = engine->recognize(*image);
                if (observations) result = summarize_observations(*observations);
            } catch (...) {
                result = {};
            }
            {
                std::lock_guard lock(slot->mutex);
                slot->result = std::move(result);
                slot->done = true;
            }
            slot->ready.notify_one();
            // The picture and the engine go before the count drops, so that a count of zero means that no
            // recognition holds anything any more.
            image.reset();
            engine.reset();
            in_flight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        in_flight.fetch_sub(1);
        return {};
    }

    // steady_clock: a change of the wall clock neither shortens nor stretches the limit.
    const auto deadline = std::chrono::steady_clock::now() + recognition.limit;
    std::unique_lock lock(slot->mutex);
    if (!slot->ready.wait_until(lock, deadline, [&] { return slot->done; })) return {};
    return std::move(slot->result);
}

}  // namespace ocr
