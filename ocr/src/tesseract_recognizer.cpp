// The recognition engine on Tesseract: English LSTM model with its word lists, one observation per text line.
#include "ocr/recognition.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <string>
#include <vector>

namespace ocr {
namespace {

struct DeleteText {
    void operator()(char* text) const { delete[] text; }
};

class TesseractRecognizer final : public TextRecognizer {
public:
    std::expected<std::vector<TextObservation>, std::string> recognize(const Bitmap& image) const override {
        // Past 2^31 bytes the engine's thresholder overruns its offsets and crashes the process.
        if (!bitmap_size_allowed(image.width, image.height) ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            return std::unexpected(std::string("empty or malformed picture"));

        // A fresh engine per call: a recognition that timed out may still be running on its own instance.
        tesseract::TessBaseAPI api;
        // The engine's diagnostics would otherwise go to standard error, which this program keeps silent.
        const std::vector<std::string> names{"debug_file"};
        const std::vector<std::string> values{"/dev/null"};
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            return std::unexpected(std::string("the English recognition model could not be loaded"));
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(image.rgba.data(), image.width, image.height, 4, image.bytes_per_row());
        if (api.Recognize(nullptr) != 0) {
            api.End();
            return std::unexpected(std::string("recognition failed"));
        }

        std::vector<TextObservation> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
                TextObservation line;
                float confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
                line.confidence = confidence < 0.0f ? 0.0f : (confidence > 1.0f ? 1.0f : confidence);
                std::unique_ptr<char, DeleteText> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) {
                    std::string reading(text.get());
                    // A line's text comes with its line break; the lines are joined later.
                    while (!reading.empty() && (reading.back() == '\n' || reading.back() == '\r')) reading.pop_back();
                    if (!reading.empty()) line.top_candidate = std::move(reading);
                }
                lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        it.reset();
        api.End();
        return lines;
    }
};

}  // namespace

std::shared_ptr<const TextRecognizer> make_tesseract_recognizer() { return std::make_shared<TesseractRecognizer>(); }

}  // namespace ocr
