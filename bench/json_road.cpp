// The road of a search answer on the native side, from the engine's text to the script handed to the page:
// read into the record, the command's answer, the settle script. The text road (the record written once and
// handed on as JSON text) runs beside the value road it replaced (the written record read again into a general
// value and written once more), in interleaved rounds, for a 30-hit answer and for 10 MiB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "commands/engine_commands.hpp"
#include "json/reader.hpp"
#include "shell/wire.hpp"
#include "varlo_client/search_records.hpp"

namespace {

// An engine answer of about `bytes` (or `hits` results): paths, snippets with escapes, text in several scripts.
std::string engine_answer(std::size_t hits, std::size_t bytes) {
    std::mt19937 rng(42);
    const char* words[] = {"report", "budget", "naïve", "café", "日本語", "meeting", "draft", "Zürich",
                           "invoice", "😀", "résumé", "plan", "данные", "final", "notes"};
    auto pick = [&] { return words[rng() % std::size(words)]; };
    std::deque<std::string> texts;  // what the record's views show, until it is written
    auto keep = [&](std::string s) -> std::string_view { return texts.emplace_back(std::move(s)); };
    varlo::SearchResponse r;
    r.query = "budget café";
    r.mode = "hybrid";
    r.elapsed_ms = 42;
    std::size_t size = 0;
    while (r.results.size() < hits && size < bytes) {
        varlo::SearchResult hit;
        hit.filename = keep(std::string(pick()) + "-" + std::to_string(rng() % 10000) + ".pdf");
        hit.path = keep(std::string("/home/user/Documents/") + pick() + "/" + std::string(hit.filename));
        hit.score = static_cast<double>(rng() % 100000) / 997.0;
        hit.match_type = rng() % 2 ? "content" : "filename";
        if (rng() % 4) hit.size_bytes = rng() % 50000000;
        if (rng() % 4) hit.modified = "2024-05-15T10:22:33Z";
        hit.file_type = "pdf";
        if (rng() % 3) {
            std::string s;
            for (int i = 0; i < 40; ++i) s += std::string(pick()) + (rng() % 6 == 0 ? "\n" : " ");
            hit.content_snippet = keep(std::move(s));
        }
        hit.is_dir = rng() % 20 == 0;
        hit.interactions = rng() % 5;
        size += hit.path.size() * 2 + (hit.content_snippet ? hit.content_snippet->size() : 0) + 200;
        r.results.push_back(std::move(hit));
    }
    r.total_results = r.results.size();
    return varlo::search_response_to_json(std::move(r));
}

// What the command body did before: the written record read again into a general value for the bridge.
std::string value_road(const std::string& engine_text) {
    auto record = varlo::parse_search_response(engine_text);
    if (!record) std::abort();
    auto value = json::parse_value(varlo::search_response_to_json(std::move(*record)));
    if (!value) std::abort();
    return shell::settle_script(7, true, shell::Answer(std::move(*value)));
}

// The road now: the command's own answer, as the responder hands it to the bridge.
std::string text_road(const std::string& engine_text) {
    auto answer = varlo::commands::search_answer(varlo::parse_search_response(engine_text));
    if (!answer) std::abort();
    return shell::settle_script(7, true, *answer);
}

volatile std::size_t g_sink;  // keeps the roads' results alive

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char* label, const std::string& text, int rounds, int reps) {
    std::vector<double> before, after;
    std::size_t sink = value_road(text).size() + text_road(text).size();  // warm up
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            bool text_first = (r + k) % 2 == 0;
            double t0 = thread_seconds();
            for (int i = 0; i < reps; ++i) sink += text_first ? text_road(text).size() : value_road(text).size();
            (text_first ? after : before).push_back((thread_seconds() - t0) / reps);
        }
    }
    double b = median(before), a = median(after);
    g_sink = sink;
    std::printf("%-14s %9zu bytes   value road %10.1f us   text road %10.1f us   %.2fx as fast\n", label,
                text.size(), b * 1e6, a * 1e6, b / a);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::printf("the road from engine text to the page's settle script, medians of %d interleaved rounds of the "
                "thread's processor time:\n", rounds);
    compare("30 results", engine_answer(30, ~std::size_t{0}), rounds, 200);
    compare("10 MiB answer", engine_answer(~std::size_t{0}, 10u << 20), rounds, 1);
    return 0;
}
