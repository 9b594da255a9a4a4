// The engine runner against a bare spawn-read-wait loop of the same program, for a small answer and for 10 MiB
// of output (in 100-byte lines and as one line). Targets: at most 1.2 times the bare time for the small answer;
// at most twice the bare time (half the speed) for 10 MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/handle.hpp"
#include "varlo_client/runner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A folder holding `varlo`, a link to the benchmark engine.
struct EngineFolder {
    EngineFolder() {
        std::string pattern = (fs::temp_directory_path() / "varlo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        fs::create_symlink(VARLO_BENCH_ENGINE, root / "varlo");
    }
    ~EngineFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

EngineFolder& folder() {
    static EngineFolder f;
    return f;
}

struct Client {
    Client() : app(runtime, shell::SidecarService(runtime.executor(), folder().root)) {}
    shell::Runtime runtime{2};
    shell::ServiceHandle app;
};

Client& client() {
    static Client c;
    return c;
}

// posix_spawn with standard output on a pipe, read to its end, then waitpid.
std::string bare_run(const std::vector<std::string>& args) {
    std::string program = (folder().root / "varlo").string();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return out;
}

// Each iteration runs the engine once through the runner and once bare, alternating, so that both see the same
// load on the machine; the counters give the mean time of each and the runner's cost relative to the bare loop.
void compare(benchmark::State& state, const std::vector<std::string>& args, std::size_t expected) {
    auto& c = client();
    using clock = std::chrono::steady_clock;
    clock::duration runner{}, bare{};
    for (auto _ : state) {
        // The runner is timed inside a task of the run time, as the engine commands call it; handing the task
        // to the pool and the result back is not part of a run.
        auto timed = [&]() -> shell::Task<std::pair<varlo::RunResult, clock::duration>> {
            auto t0 = clock::now();
            auto result = co_await varlo::run_sidecar(c.app, args, {});
            co_return std::pair(std::move(result), clock::now() - t0);
        };
        auto [result, took] = c.runtime.block_on(timed());
        auto t1 = clock::now();
        auto out = bare_run(args);
        auto t2 = clock::now();
        if (!result || result->size() != expected || out.size() != expected) state.SkipWithError("unexpected output");
        runner += took;
        bare += t2 - t1;
    }
    auto us = [&](clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["runner_us"] = us(runner);
    state.counters["bare_us"] = us(bare);
    state.counters["runner_over_bare"] = us(runner) / us(bare);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected * 2));
}

const std::size_t kJsonSize = bare_run({"json"}).size();
constexpr std::size_t kTenMiB = 10u << 20;
const std::string kTenMiBText = std::to_string(kTenMiB);

void BM_SmallAnswer(benchmark::State& s) { compare(s, {"json"}, kJsonSize); }
void BM_TenMiBInLines(benchmark::State& s) { compare(s, {"flood", kTenMiBText, "100"}, kTenMiB); }
void BM_TenMiBOneLine(benchmark::State& s) { compare(s, {"flood", kTenMiBText, "0"}, kTenMiB); }

BENCHMARK(BM_SmallAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TenMiBInLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenMiBOneLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
