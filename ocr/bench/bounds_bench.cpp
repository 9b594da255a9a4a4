// The built varlo-ocr on files that ask for too much (pages of gigabytes, drawing without end, dense pages), with
// its peak memory, CPU and wall time; and on pictures (and an A1 page) beside the tesseract program on the same
// file, run in turn within each iteration, as ratios. The files are made at start in a scratch folder.
//
// The short pass (what scripts/test runs) makes the hostile files at sizes that stay quick and one ordinary
// picture. VARLO_OCR_BENCH_FULL=1 adds the dense pages (a 300-dpi letter, an A1 page, an 8-page A1 poster) and
// the 8-bit 20000 x 20000 picture; VARLO_OCR_BENCH_ROUNDS=n runs each case n times (bench/ocr/bounds.sh does both).
#include "../tests/fixtures.hpp"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <fstream>
#include <sstream>

extern char** environ;

using namespace ocr;
using namespace ocr::testing;
using namespace std::chrono_literals;

namespace {

bool full() {
    const char* value = std::getenv("VARLO_OCR_BENCH_FULL");
    return value && std::string(value) == "1";
}

int rounds() {
    const char* value = std::getenv("VARLO_OCR_BENCH_ROUNDS");
    const int n = value ? std::atoi(value) : 1;
    return n > 0 ? n : 1;
}

const char* const vocabulary[] = {
    "the",      "of",      "and",       "report",  "figures",  "quarter",   "growth",  "market",   "service",
    "customer", "account", "payment",   "invoice", "total",    "balance",   "number",  "period",   "office",
    "meeting",  "project", "schedule",  "budget",  "review",   "annual",    "revenue", "expenses", "manager",
    "contract", "order",   "product",   "quality", "system",   "network",   "results", "analysis", "summary",
    "section",  "page",    "table",     "energy",  "water",    "transport", "health",  "school",   "library",
    "museum",   "garden",  "station",   "harbour", "mountain", "river",     "forest",  "village",  "history",
};

// Lines of words from the vocabulary filling a w x h surface in points (or pixels), `size` high.
void fill_with_words(cairo_t* cr, double w, double h, double size, double margin, std::mt19937& rng) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    for (double y = margin + size; y < h - margin; y += size * 1.35) {
        std::string text;
        for (;;) {
            const std::string next = text.empty() ? vocabulary[pick(rng)] : text + " " + vocabulary[pick(rng)];
            cairo_text_extents_t extents;
            cairo_text_extents(cr, next.c_str(), &extents);
            if (extents.x_advance > w - 2 * margin) break;
            text = next;
        }
        cairo_move_to(cr, margin, y);
        cairo_show_text(cr, text.c_str());
    }
}

// A letter page scanned at 300 dpi, 9 pt type: about 1100 words, in grey.
void write_dense_letter(const std::string& path) {
    std::mt19937 rng(7);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2550, 3300);
    cairo_t* cr = cairo_create(surface);
    fill_with_words(cr, 2550, 3300, 9 * 300 / 72.0, 150, rng);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    PIX* pix = pixCreate(2550, 3300, 8);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 3300; ++y)
        for (int x = 0; x < 2550; ++x) pixSetPixel(pix, x, y, data[y * stride + x * 4 + 1]);
    pixSetResolution(pix, 300, 300);
    pixWrite(path.c_str(), pix, IFF_PNG);
    pixDestroy(&pix);
    cairo_surface_destroy(surface);
}

// A1 pages (1684 x 2384 pt) of 19 pt type: about 2300 words a page.
void write_a1_pdf(const std::string& path, int pages) {
    std::mt19937 rng(11);
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 1684, 2384);
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        fill_with_words(cr, 1684, 2384, 19, 60, rng);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// A page of many long, wide strokes: little to store, much to draw.
void write_strokes_pdf(const std::string& path, int strokes) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> at(0, 2000);
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 2000, 2000);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, 40);
    for (int i = 0; i < strokes; ++i) {
        cairo_move_to(cr, at(rng), at(rng));
        cairo_curve_to(cr, at(rng), at(rng), at(rng), at(rng), at(rng), at(rng));
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// A 20000 x 20000 grey PNG with a line of words: a few hundred kilobytes, 400 MB as 8-bit pixels.
void write_huge_grey_png(const std::string& path) {
    write_large_picture(path, PictureFormat::png, 20000, 20000, "Poster heading words", 400);
    PIX* binary = pixRead(path.c_str());
    PIX* grey = pixConvert1To8(nullptr, binary, 255, 0);
    pixWrite(path.c_str(), grey, IFF_PNG);
    pixDestroy(&grey);
    pixDestroy(&binary);
}

struct Files {
    Scratch scratch;
    std::vector<std::pair<std::string, std::string>> hostile;   // name, path
    std::vector<std::pair<std::string, std::string>> pictures;  // name, path
    std::vector<std::pair<std::string, std::string>> documents;  // name, path: beside pdftoppm and tesseract
    Files() {
        auto add = [this](auto& list, const std::string& name) {
            list.emplace_back(name, scratch.file(name));
            return list.back().second;
        };
        write_pdf(add(hostile, "giant-pages.pdf"), std::vector<PdfPageFixture>(3, PdfPageFixture{10000, 10000, {}}));
        if (full()) {
            write_huge_grey_png(add(hostile, "huge-grey.png"));
        } else {
            write_large_picture(add(hostile, "huge-binary.png"), PictureFormat::png, 20000, 20000,
                                "Poster heading words", 400);
        }
        write_strokes_pdf(add(hostile, "strokes.pdf"), full() ? 20000 : 30);
        write_nested_forms_pdf(add(hostile, "nested.pdf"), 40);
        write_raw_pdf(add(hostile, "empty-box.pdf"),
                      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>"});
        const std::vector<std::string> paragraph = {
            "Invoice 2024-0117 for services rendered", "Payment is due within thirty days of receipt",
            "Please quote the invoice number with your payment", "Thank you for your business"};
        write_picture(render_text(paragraph, 32, 1000), PictureFormat::png, add(pictures, "paragraph.png"));
        if (full()) {
            write_picture(render_text(paragraph, 32, 1000), PictureFormat::jpeg, add(pictures, "paragraph.jpg"));
            write_dense_letter(add(pictures, "dense-letter.png"));
            write_dense_letter(add(hostile, "dense-letter.png"));
            write_a1_pdf(add(hostile, "a1-page.pdf"), 1);
            documents.push_back(hostile.back());
            write_a1_pdf(add(hostile, "a1-poster.pdf"), 8);
        }
    }
};

Files& files() {
    static Files f;
    return f;
}

std::size_t count_words(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string word; in >> word;) ++n;
    return n;
}

struct Measured {
    double wall = 0, cpu = 0;
    double peak_mb = 0;
    std::string out;
    bool ok = false;
};

// Runs the command under /usr/bin/time, whose own small process is what the command starts from: the peak memory
// that a child reports counts what its parent held when it was started, which for this process is the files.
Measured measure(const std::vector<std::string>& command) {
    const std::string report = files().scratch.file("time.out");
    std::vector<std::string> args{"/usr/bin/time", "-f", "%M %U %S", "-o", report};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with({"OMP_THREAD_LIMIT"}, {"OMP_THREAD_LIMIT=1"});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Measured m;
    if (rc != 0) {
        ::close(fds[0]);
        return m;
    }
    const FinishedChild finished = finish_program({pid, fds[0]}, 600s);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.out = finished.out;
    m.ok = !finished.killed && finished.usage.status == 0;
    std::ifstream in(report);
    double kilobytes = 0, user = 0, system = 0;
    if (!(in >> kilobytes >> user >> system)) m.ok = false;
    m.peak_mb = kilobytes / 1024;
    m.cpu = user + system;
    return m;
}

Measured run_ours(const std::string& path) { return measure({VARLO_OCR_PROGRAM, path}); }

// tesseract <path> - with one OpenMP thread, its text on standard output.
Measured run_cli(const std::string& path) { return measure({"tesseract", path, "-"}); }

// A one-page PDF the way the tesseract program reads it: drawn by pdftoppm at 144 dpi, then recognised.
Measured run_pdf_cli(const std::string& path) {
    const std::string stem = files().scratch.file("cli-page");
    Measured drawn = measure({"pdftoppm", "-r", "144", "-png", "-singlefile", path, stem});
    Measured read = run_cli(stem + ".png");
    read.wall += drawn.wall;
    read.cpu += drawn.cpu;
    read.peak_mb = std::max(read.peak_mb, drawn.peak_mb);
    read.ok = read.ok && drawn.ok;
    return read;
}

// The text of our one line, or none when the line is not one line for the path.
std::optional<std::string> text_of(const Measured& m) {
    try {
        const auto lines = parse_stream(m.out);
        if (lines.size() != 1 || lines[0].contains("error")) return std::nullopt;
        return lines[0].value("text", "");
    } catch (...) {
        return std::nullopt;
    }
}

void BM_Hostile(benchmark::State& state, const std::string& path) {
    double peak = 0, cpu = 0, wall = 0;
    std::size_t words = 0;
    bool lines_ok = true;
    for (auto _ : state) {
        const Measured m = run_ours(path);
        const auto text = text_of(m);
        lines_ok = lines_ok && m.ok && text;
        words = text ? count_words(*text) : 0;
        peak = std::max(peak, m.peak_mb);
        cpu += m.cpu;
        wall += m.wall;
        state.SetIterationTime(m.wall);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peak;
    state.counters["cpu_s"] = cpu / n;
    state.counters["wall_s"] = wall / n;
    state.counters["words"] = static_cast<double>(words);
    state.counters["own_line"] = lines_ok ? 1 : 0;
}

// Ours and the tesseract program (after pdftoppm for a PDF) on the same file, their order swapped every iteration.
void BM_VsCli(benchmark::State& state, const std::string& path, bool pdf) {
    Measured ours_total, cli_total;
    double ours_peak = 0, cli_peak = 0;
    std::size_t ours_words = 0, cli_words = 0;
    bool swap = false;
    for (auto _ : state) {
        Measured ours, cli;
        const auto peer = [&] { return pdf ? run_pdf_cli(path) : run_cli(path); };
        if (swap) {
            cli = peer();
            ours = run_ours(path);
        } else {
            ours = run_ours(path);
            cli = peer();
        }
        swap = !swap;
        if (!cli.ok) {
            state.SkipWithError("the tesseract program did not run");
            return;
        }
        ours_words = count_words(text_of(ours).value_or(""));
        cli_words = count_words(cli.out);
        ours_total.cpu += ours.cpu;
        ours_total.wall += ours.wall;
        cli_total.cpu += cli.cpu;
        cli_total.wall += cli.wall;
        ours_peak = std::max(ours_peak, ours.peak_mb);
        cli_peak = std::max(cli_peak, cli.peak_mb);
        state.SetIterationTime(ours.wall);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ratio"] = ours_total.cpu / cli_total.cpu;
    state.counters["wall_ratio"] = ours_total.wall / cli_total.wall;
    state.counters["rss_ratio"] = ours_peak / cli_peak;
    state.counters["ours_cpu_s"] = ours_total.cpu / n;
    state.counters["cli_cpu_s"] = cli_total.cpu / n;
    state.counters["ours_MB"] = ours_peak;
    state.counters["cli_MB"] = cli_peak;
    state.counters["ours_words"] = static_cast<double>(ours_words);
    state.counters["cli_words"] = static_cast<double>(cli_words);
}

}  // namespace

int main(int argc, char** argv) {
    // The files are made before the first timing; only benchmark listing skips them.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]).starts_with("--benchmark_list_tests");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const int n = rounds();
    if (listing) {
        benchmark::RegisterBenchmark("BM_Hostile", [](benchmark::State& s) { for (auto _ : s) {} });
    } else {
        for (const auto& [name, path] : files().hostile)
            benchmark::RegisterBenchmark(("BM_Hostile/" + name).c_str(), BM_Hostile, path)
                ->Iterations(n)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        for (const auto& [name, path] : files().pictures)
            benchmark::RegisterBenchmark(("BM_PictureVsCli/" + name).c_str(), BM_VsCli, path, false)
                ->Iterations(n)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        for (const auto& [name, path] : files().documents)
            benchmark::RegisterBenchmark(("BM_PdfVsCli/" + name).c_str(), BM_VsCli, path, true)
                ->Iterations(n)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
