// Reading and writing back a 10 MiB search answer with the engine records, against nlohmann::json parsing and
// dumping the same text. Compare the bytes-per-second figures of the two in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "varlo_client/search_records.hpp"

namespace {

// A search answer the size of a large engine output: long paths, snippets with line ends, quotes, tabs,
// backslashes and text in several scripts.
const std::string& answer_text() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        const char* folders[] = {"Documents", "Projekte/Übersicht", "Photos/2023/été", "src/varlo", "Notes",
                                 "書類/報告", "Downloads", "Music/Björk"};
        const char* words[] = {"report", "budget", "naïve", "café", "日本語", "meeting", "draft", "Zürich",
                               "invoice", "😀", "résumé", "plan", "данные", "final", "notes"};
        const char* exts[] = {"pdf", "md", "txt", "jpg", "cpp", "docx"};
        auto pick = [&](auto& arr) -> const char* { return arr[rng() % std::size(arr)]; };
        varlo::SearchResponse r{"budget café", "hybrid", 42, 0, {}};
        std::size_t size = 0;
        while (size < (10u << 20)) {
            varlo::SearchResult hit;
            std::string name = std::string(pick(words)) + "-" + std::to_string(rng() % 10000) + "." + pick(exts);
            hit.path = std::string("/home/user/") + pick(folders) + "/" + pick(words) + "/" + name;
            hit.filename = name;
            hit.score = static_cast<double>(rng() % 100000) / 997.0;
            hit.match_type = rng() % 2 ? "content" : "filename";
            if (rng() % 4) hit.size_bytes = rng() % 50000000;
            if (rng() % 4) hit.modified = "2024-0" + std::to_string(1 + rng() % 9) + "-15T10:22:33Z";
            hit.file_type = hit.filename.substr(hit.filename.rfind('.') + 1);
            if (rng() % 3) {
                std::string s;
                for (int i = 0; i < 40; ++i) {
                    s += pick(words);
                    unsigned k = rng() % 12;
                    s += k == 0 ? "\n" : k == 1 ? "\t" : k == 2 ? " \"quoted\" " : k == 3 ? "\\" : " ";
                }
                hit.content_snippet = s;
            }
            hit.is_dir = rng() % 20 == 0;
            hit.interactions = rng() % 5;
            size += hit.path.size() * 2 + (hit.content_snippet ? hit.content_snippet->size() : 0) + 200;
            r.results.push_back(std::move(hit));
        }
        r.total_results = r.results.size();
        return varlo::search_response_to_json(std::move(r));
    }();
    return text;
}

void BM_records_parse_and_write(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        auto r = varlo::parse_search_response(text);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        std::string out = varlo::search_response_to_json(std::move(*r));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_parse_and_dump(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The two halves on their own, to see where the time goes.
void BM_records_parse(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        auto r = varlo::parse_search_response(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_records_write(benchmark::State& state) {
    const std::string& text = answer_text();
    auto r = varlo::parse_search_response(text);
    for (auto _ : state) {
        state.PauseTiming();
        varlo::SearchResponse copy = *r;  // the writer takes its record over
        state.ResumeTiming();
        std::string out = varlo::search_response_to_json(std::move(copy));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_records_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_records_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_records_parse_and_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse_and_dump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
