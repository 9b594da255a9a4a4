// Test fixtures made on the fly: a scratch folder per test, pictures of printed text in several formats, photo
// metadata, PDF documents, fake recognition engines, and running the built program as a child.
#pragma once

#include "ocr/bitmap.hpp"
#include "ocr/recognition.hpp"
#include "scratch.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ocr::testing {

// A fresh folder under the system's temporary folder, with HOME and the XDG folders pointed inside it; removed
// with everything in it when the test ends (the tests' one scratch folder, by the names these tests use).
class Scratch : public test_support::Scratch {
public:
    const std::filesystem::path& dir() const { return root(); }
    std::string file(const std::string& name) const { return path(name).string(); }
};

// Lines of black DejaVu Sans text on white, one line under the other.
Bitmap render_text(const std::vector<std::string>& lines, int font_size = 40, int width = 900);
Bitmap blank_bitmap(int width, int height);

enum class PictureFormat { png, jpeg, tiff, webp, heic };
// Writes the bitmap in the format; false when the format cannot be written here (no encoder).
bool write_picture(const Bitmap& bitmap, PictureFormat format, const std::string& path);
// A TIFF whose first page is `first` and whose second is `second`.
bool write_two_page_tiff(const Bitmap& first, const Bitmap& second, const std::string& path);
// A TIFF of the bitmap whose Orientation entry is `orientation` (1 to 8); `big_endian` writes it in Motorola
// byte order.
bool write_oriented_tiff(const Bitmap& bitmap, int orientation, bool big_endian, const std::string& path);
// An animated WebP of equally sized frames, lossless, the first frame shown first.
bool write_animated_webp(const std::vector<Bitmap>& frames, const std::string& path);
// A PNG whose pixels are all fully transparent except the given text, drawn opaque black.
void write_transparent_text_png(const std::string& text, const std::string& path);

struct PhotoMetadata {
    std::optional<std::string> date_time_original{};
    // Degrees, minutes, seconds as rationals, and the references.
    std::optional<std::string> latitude{};  // e.g. "35/1 30/1 0/1"
    std::optional<std::string> latitude_ref{};
    std::optional<std::string> longitude{};
    std::optional<std::string> longitude_ref{};
};
// Writes the metadata into an existing JPEG file with Exiv2.
void write_photo_metadata(const std::string& path, const PhotoMetadata& metadata);
// A HEIC picture carrying the metadata in its Exif block; false when no HEVC encoder is available.
bool write_heic_photo(const Bitmap& bitmap, const PhotoMetadata& metadata, const std::string& path);

struct PdfPageFixture {
    double width = 612;
    double height = 792;
    std::vector<std::string> lines;  // drawn at 28 pt; none leaves the page blank
};
void write_pdf(const std::string& path, const std::vector<PdfPageFixture>& pages);
// Adds entries (such as "/Rotate 90") to the first page's dictionary of a PDF written by write_pdf. The
// cross-reference offsets go stale; PDF readers rebuild them.
void add_to_first_page(const std::string& path, const std::string& entries);

// A PDF written object by object: object n (from 1) is objects[n - 1], the catalog is object 1. A body that holds
// "stream\n" gets its /Length filled in.
void write_raw_pdf(const std::string& path, const std::vector<std::string>& objects);
// A one-page PDF whose page draws a form that draws the next form twice, `depth` forms deep, the last one a
// stroke: two to the power `depth` strokes, from a file of a few kilobytes.
void write_nested_forms_pdf(const std::string& path, int depth);
// A picture of width x height pixels, white but for the text, drawn `font_size` pixels high near its top left
// corner: a black-and-white PNG, or a grey JPEG.
void write_large_picture(const std::string& path, PictureFormat format, int width, int height,
                         const std::string& text, int font_size);
// Puts the pages of the files together into one PDF with qpdf.
bool join_pdfs(const std::vector<std::string>& in, const std::string& out);

// Encrypts a PDF file with qpdf (AES-256): `user` is the password needed to read it, the empty text for none.
bool encrypt_pdf(const std::string& in, const std::string& out, const std::string& user, const std::string& owner);
// Runs a command and waits for it; true when it ends with status 0.
bool run_command(const std::vector<std::string>& argv);

// A recognition engine answering from a script: the n-th call gets the n-th answer (the last one repeats). An
// answer may read until its deadline passes, to play a picture too dense for its time.
class ScriptedRecognizer final : public TextRecognizer {
public:
    struct Answer {
        std::vector<TextObservation> lines;
        bool fail = false;
        bool until_deadline = false;  // ask the deadline, as for a page of `units` units, until it has passed
        bool throws = false;
        std::size_t units = 1;
    };
    explicit ScriptedRecognizer(std::vector<Answer> answers) : answers_(std::move(answers)) {}
    std::expected<std::vector<TextObservation>, std::string> recognize(
        Bitmap image, const RecognitionDeadline& deadline) const override;
    int calls() const { return calls_.load(); }
    // Sizes of the bitmaps handed over, in call order.
    std::vector<std::pair<int, int>> sizes() const;
    // The most calls that were inside the engine at once.
    int most_at_once() const { return most_at_once_.load(); }

private:
    std::vector<Answer> answers_;
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> inside_{0};
    mutable std::atomic<int> most_at_once_{0};
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<int, int>> sizes_;
};

// A one-line answer.
ScriptedRecognizer::Answer line(const std::string& text, float confidence);
ScriptedRecognizer::Answer nothing();

// A deadline that never passes while a test runs.
RecognitionDeadline far_deadline();

// A clock that moves on by `step` each time it is read, so that a deadline passes after a known number of asks.
RecognitionDeadline::Clock stepping_clock(std::chrono::steady_clock::duration step);

// What a finished child used, from its resource usage. Its peak resident memory counts what this process held
// when it started the child, so the figure errs high (the benchmark measures through /usr/bin/time instead).
struct ChildUsage {
    int status = -1;
    long peak_rss_bytes = 0;
    double cpu_seconds = 0;
};

struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs the built varlo-ocr with the arguments, in the scratch folder.
ChildRun run_program(const Scratch& scratch, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {});
// Starts the built varlo-ocr with the arguments in the scratch folder, its standard output on a pipe; the pid
// and the pipe's reading end (to be closed by the caller), or pid -1.
struct StartedChild {
    int pid = -1;
    int out = -1;
};
// `environment` replaces the test's own when given: NAME=value entries.
StartedChild start_program(const Scratch& scratch, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment = std::nullopt);
// The test's environment with the named variables left out and the entries added.
std::vector<std::string> environment_with(const std::vector<std::string>& unset, const std::vector<std::string>& add);
// Reads the child's standard output to its end, waits for it and gives its output and usage; kills it when it has
// not ended by `give_up`.
struct FinishedChild {
    std::string out;
    ChildUsage usage;
    bool killed = false;
};
FinishedChild finish_program(const StartedChild& child, std::chrono::steady_clock::duration give_up);
// Reads from the child's standard output until `lines` whole lines have come (or the output ends).
std::string read_lines(int fd, std::size_t lines);
// What /proc says of a running child: its arguments and its environment, NUL-separated entries split apart.
std::vector<std::string> proc_entries(int pid, const char* file);

}  // namespace ocr::testing

#include "ocr/output.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace ocr::testing {

// Keeps the lines written through an Output.
struct CapturedLines {
    std::vector<std::string> lines;
    Output output{[this](std::string_view line) { lines.emplace_back(line); }};
};

// Each line read back with an independent JSON reader.
std::vector<nlohmann::json> parse_lines(const std::vector<std::string>& lines);
std::vector<nlohmann::json> parse_stream(const std::string& text);
std::set<std::string> keys_of(const nlohmann::json& object);

}  // namespace ocr::testing
