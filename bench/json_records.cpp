// Reading and writing back a 10 MiB search answer with the engine records, against RapidJSON (full-precision
// parsing into its document, then its writer) and nlohmann::json doing the same with the same text. The tables
// run the three in interleaved rounds, so that a busy machine slows them alike, and print the medians and the
// ratios, once with a warm heap and once with a cold one (--heap=warm or --heap=cold for one of them);
// --benchmark_filter=... runs the Google Benchmark cases as well (the halves on their own), and
// --only="records parse" runs one contender alone, for a profiler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <malloc.h>
#include <sys/resource.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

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
        std::deque<std::string> texts;  // what the record's views show, until it is written
        auto keep = [&](std::string s) -> std::string_view { return texts.emplace_back(std::move(s)); };
        varlo::SearchResponse r;
        r.query = "budget café";
        r.mode = "hybrid";
        r.elapsed_ms = 42;
        std::size_t size = 0;
        while (size < (10u << 20)) {
            varlo::SearchResult hit;
            std::string name = std::string(pick(words)) + "-" + std::to_string(rng() % 10000) + "." + pick(exts);
            hit.path = keep(std::string("/home/user/") + pick(folders) + "/" + pick(words) + "/" + name);
            hit.filename = keep(name);
            hit.score = static_cast<double>(rng() % 100000) / 997.0;
            hit.match_type = rng() % 2 ? "content" : "filename";
            if (rng() % 4) hit.size_bytes = rng() % 50000000;
            if (rng() % 4) hit.modified = keep("2024-0" + std::to_string(1 + rng() % 9) + "-15T10:22:33Z");
            hit.file_type = hit.filename.substr(hit.filename.rfind('.') + 1);
            if (rng() % 3) {
                std::string s;
                for (int i = 0; i < 40; ++i) {
                    s += pick(words);
                    unsigned k = rng() % 12;
                    s += k == 0 ? "\n" : k == 1 ? "\t" : k == 2 ? " \"quoted\" " : k == 3 ? "\\" : " ";
                }
                hit.content_snippet = keep(std::move(s));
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

std::string rapidjson_round(const std::string& text) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (d.HasParseError()) std::abort();
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    return std::string(buf.GetString(), buf.GetSize());
}

void BM_rapidjson_parse_and_write(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        std::string out = rapidjson_round(text);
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
BENCHMARK(BM_rapidjson_parse_and_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse_and_dump)->Unit(benchmark::kMillisecond);

// ---- interleaved rounds

struct Contender {
    const char* name;
    std::function<std::size_t(const std::string&)> run;
    std::vector<double> seconds = {};
    std::vector<double> faults = {};
};

// The thread's own processor time (its page faults included): on a machine busy with other work, the time a
// round waits for a processor would otherwise count against whichever contender it fell on.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Page faults of the calling thread so far: on a virtual machine each costs microseconds, so a contender that
// touches fresh memory pays for it in processor time, and the count says how much of its time that is.
double thread_faults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// How the heap stands when a timed run starts. Run after run in one process, a contender would otherwise find the
// heap as the one before it left it: glibc gives the top of the heap back to the system once enough of it is
// free, so whoever follows a contender that frees much pays page faults for memory that another one touched.
// On this kind of virtual machine a fault costs tens of microseconds, more than parsing the page's bytes.
// The two states below are the same for every contender, whatever ran before it:
enum class Heap {
    warm,  // the contender has just done the same work (untimed) and glibc keeps all freed memory: no faults
    cold,  // all free memory is given back first (untimed): the contender pays for every page it touches
};

void interleaved(int rounds, const char* only, Heap heap) {
    const std::string& text = answer_text();
    std::vector<Contender> all = {
        {"records parse+write", [](const std::string& t) {
             auto r = varlo::parse_search_response(t);
             if (!r) std::abort();
             return varlo::search_response_to_json(std::move(*r)).size();
         }},
        {"rapidjson parse+write", [](const std::string& t) { return rapidjson_round(t).size(); }},
        {"nlohmann parse+dump", [](const std::string& t) { return nlohmann::json::parse(t).dump().size(); }},
        {"records parse", [](const std::string& t) {
             auto r = varlo::parse_search_response(t);
             if (!r) std::abort();
             return r->results.size();
         }},
        {"rapidjson parse", [](const std::string& t) {
             rapidjson::Document d;
             d.Parse<rapidjson::kParseFullPrecisionFlag>(t.data(), t.size());
             return static_cast<std::size_t>(d.HasParseError() ? 0 : d["results"].Size());
         }},
        {"nlohmann parse", [](const std::string& t) { return nlohmann::json::parse(t)["results"].size(); }},
    };
    if (only) {
        // One contender alone, for a profiler.
        std::erase_if(all, [&](const Contender& c) { return std::strcmp(c.name, only) != 0; });
        if (all.empty()) std::abort();
    }
    for (auto& c : all) benchmark::DoNotOptimize(c.run(text));  // warm up
    std::mt19937 rng(7);
    std::vector<std::size_t> order(all.size());
    for (int r = 0; r < rounds; ++r) {
        // Each round in a new random order, so that no contender keeps the same neighbours on the machine.
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t k : order) {
            auto& c = all[k];
            if (heap == Heap::warm) benchmark::DoNotOptimize(c.run(text));
            else malloc_trim(0);
            double f0 = thread_faults();
            double t0 = thread_seconds();
            benchmark::DoNotOptimize(c.run(text));
            c.seconds.push_back(thread_seconds() - t0);
            c.faults.push_back(thread_faults() - f0);
        }
    }
    double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("%zu bytes, %d interleaved rounds, %s heap, medians of the thread's processor time:\n", text.size(),
                rounds, heap == Heap::warm ? "warm" : "cold");
    for (auto& c : all)
        std::printf("  %-24s %8.2f ms %8.1f MB/s %8.0f page faults\n", c.name, median(c.seconds) * 1e3,
                    mb / median(c.seconds), median(c.faults));
    if (only) return;
    auto ratio = [&](int a, int b) { return median(all[static_cast<std::size_t>(b)].seconds) / median(all[static_cast<std::size_t>(a)].seconds); };
    std::printf("records parse+write vs rapidjson: %.2fx   vs nlohmann: %.2fx\n", ratio(0, 1), ratio(0, 2));
    std::printf("records parse       vs rapidjson: %.2fx   vs nlohmann: %.2fx\n", ratio(3, 4), ratio(3, 5));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    const char* only = nullptr;
    std::vector<Heap> heaps = {Heap::warm, Heap::cold};
    // Freed memory stays in the process, large blocks included (up to glibc's limit, above any block here), so
    // that only the cold state's trimming gives any back.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    bool gbench = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else if (std::strcmp(argv[i], "--heap=warm") == 0) heaps = {Heap::warm};
        else if (std::strcmp(argv[i], "--heap=cold") == 0) heaps = {Heap::cold};
        else rest.push_back(argv[i]);
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) gbench = true;
    }
    for (Heap h : heaps) interleaved(rounds, only, h);
    if (!gbench) return 0;
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
