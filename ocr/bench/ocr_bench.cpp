// Time per picture and per PDF page through the real decoders, renderer and recognition engine, beside the
// decoding and rendering alone, so that the share of the recognition shows as a ratio.
#include "../tests/fixtures.hpp"
#include "ocr/dispatch.hpp"
#include "ocr/pdf.hpp"
#include "ocr/picture.hpp"

#include <benchmark/benchmark.h>

using namespace ocr;
using namespace ocr::testing;

namespace {

const std::vector<std::string> paragraph = {
    "Invoice 2024-0117 for services rendered",
    "Payment is due within thirty days of receipt",
    "Please quote the invoice number with your payment",
    "Thank you for your business",
};

// Writes, once, a PNG and a JPEG of the same rendered paragraph, plus a PDF whose pages each carry
// that paragraph; only the JPEG gets photo metadata, which is what BM_PictureJpegWithMetadata adds
// over the PNG.
struct Fixtures {
    Scratch scratch;
    std::string png, jpeg, pdf;
    // BM_PdfPerPage divides by this, so it must match the page count written below.
    static constexpr int pdf_pages = 3;
    Fixtures() {
        png = scratch.file("page.png");
        jpeg = scratch.file("photo.jpg");
        pdf = scratch.file("letter.pdf");
        const Bitmap picture = render_text(paragraph, 32, 1000);
        write_picture(picture, PictureFormat::png, png);
        write_picture(picture, PictureFormat::jpeg, jpeg);
        write_photo_metadata(jpeg, {"2024:01:02 03:04:05", "35/1 30/1 0/1", "N", "139/1 15/1 0/1", "E"});
        write_pdf(pdf, std::vector<PdfPageFixture>(pdf_pages, PdfPageFixture{612, 792, paragraph}));
    }
};

// A function-local static is built on the first call; main makes that call before any timing, so
// writing the files is never measured.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// A sink that writes nothing but passes each line to DoNotOptimize, so the work that produced it
// cannot be optimised away.
Output discard() {
    return Output([](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
}

// One recognizer is shared by every benchmark, so setting up the engine is paid once rather than
// in each iteration.
const Recognition& recognition() {
    static const Recognition r{make_tesseract_recognizer(), default_recognition_limit};
    return r;
}

void BM_PictureDecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        // Decoding only, with no recognition: the baseline for the ratio against BM_PicturePng.
        auto image = ImageSource::open(fixtures().png)->first_image();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_PictureDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_PicturePng(benchmark::State& state) {
    Output out = discard();
    for (auto _ : state) process_picture(fixtures().png, recognition(), out);
}
// UseRealTime reports wall-clock time rather than the CPU time of the benchmark thread.
BENCHMARK(BM_PicturePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureJpegWithMetadata(benchmark::State& state) {
    Output out = discard();
    for (auto _ : state) process_picture(fixtures().jpeg, recognition(), out);
}
BENCHMARK(BM_PictureJpegWithMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfPageRenderOnly(benchmark::State& state) {
    // The document is opened once outside the loop, so only page lookup and rendering are timed.
    auto document = PdfDocument::open(fixtures().pdf);
    for (auto _ : state) {
        auto page = document->page(0);
        const PageBox box = page->media_box();
        auto bitmap = page->render(*page_pixel_size(box.width, box.height), pdf_render_scale,
                                   std::chrono::steady_clock::now() + pdf_render_limit);
        benchmark::DoNotOptimize(bitmap);
    }
}
BENCHMARK(BM_PdfPageRenderOnly)->Unit(benchmark::kMillisecond);

// A whole document; the "per_page" counter is the time per page.
void BM_PdfPerPage(benchmark::State& state) {
    Output out = discard();
    for (auto _ : state) process_pdf(fixtures().pdf, recognition(), out);
    // kIsRate divides by elapsed time and kInvert flips the result, so the counter reads seconds
    // per page: 30 iterations of 3 pages in 4.5 s give 90 / 4.5 = 20 pages/s, shown as 0.05 s.
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(state.iterations() * Fixtures::pdf_pages),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PdfPerPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The fixtures are made before the first timing.
    fixtures();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
