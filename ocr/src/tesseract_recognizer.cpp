// The recognition engine on Tesseract: English LSTM model with its word lists, one observation per text line,
// stopped at its deadline through the engine's progress monitor.
#include "ocr/recognition.hpp"

#include "base/white_space.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocr {
namespace {

struct DeleteText {
    void operator()(char* text) const { delete[] text; }
};

// What the monitor's cancel callback sees: the deadline, and whether it was the deadline that stopped the engine.
struct Watch {
    const RecognitionDeadline* deadline = nullptr;
    bool stopped = false;
};

// Called by the engine before each unit of text it reads (the words of a line, taken together), with the number
// of units on the page.
bool past_deadline(void* data, int units) {
    auto* watch = static_cast<Watch*>(data);
    if (!watch->deadline->passed(units > 0 ? static_cast<std::size_t>(units) : 0)) return false;
    watch->stopped = true;
    return true;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    ~TesseractRecognizer() override {
        if (api_) api_->End();
    }

    std::expected<std::vector<TextObservation>, std::string> recognize(
        Bitmap image, const RecognitionDeadline& deadline) const override {
        // Past 2^31 bytes the engine's thresholder overruns its offsets and crashes the process.
        if (!bitmap_size_allowed(image.width, image.height) || image.pixels.size() != image.expected_size())
            return std::unexpected(std::string("empty or malformed picture"));

        std::lock_guard lock(mutex_);
        if (!api_) {
            if (load_failed_) return std::unexpected(std::string("the English recognition model could not be loaded"));
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            // The engine's diagnostics would otherwise go to standard error, which this program keeps silent.
            const std::vector<std::string> names{"debug_file"};
            const std::vector<std::string> values{"/dev/null"};
            if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
                load_failed_ = true;
                return std::unexpected(std::string("the English recognition model could not be loaded"));
            }
            api->SetPageSegMode(tesseract::PSM_AUTO);
            api_ = std::move(api);
        }
        // Whatever happens below, the engine lets go of the picture and its results before the next call.
        struct Clear {
            tesseract::TessBaseAPI* api;
            ~Clear() { api->Clear(); }
        } clear{api_.get()};

        api_->SetImage(image.pixels.data(), image.width, image.height, image.bytes_per_pixel(), image.bytes_per_row());
        if (image.resolution > 0) api_->SetSourceResolution(image.resolution);
        // The engine has its own copy now: the picture is held once while it is read.
        image.pixels = PixelBuffer();

        Watch watch{&deadline};
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = past_deadline;
        monitor.cancel_this = &watch;
        // A recognition stopped at its deadline reports a failure, but the words read before it stand: the words
        // after it are left blank, and so are the lines that held only those.
        if (api_->Recognize(&monitor) != 0 && !watch.stopped)
            return std::unexpected(std::string("recognition failed"));

        std::vector<TextObservation> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                TextObservation line;
                float confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
                line.confidence = confidence < 0.0f ? 0.0f : (confidence > 1.0f ? 1.0f : confidence);
                std::unique_ptr<char, DeleteText> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) {
                    // A line's text comes with its line break, and may be nothing but blanks: the engine reads
                    // white space where it found no letters. Neither is part of what was read.
                    const std::string_view reading = base::trim_white_space(text.get());
                    if (!reading.empty()) line.top_candidate = std::string(reading);
                }
                lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        return lines;
    }

private:
    mutable std::mutex mutex_;
    mutable std::unique_ptr<tesseract::TessBaseAPI> api_;
    mutable bool load_failed_ = false;
};

}  // namespace

std::shared_ptr<const TextRecognizer> make_tesseract_recognizer() { return std::make_shared<TesseractRecognizer>(); }

}  // namespace ocr
