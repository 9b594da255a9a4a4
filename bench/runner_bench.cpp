// The engine runner against a bare spawn-read-wait loop of the same program, for a small answer and for 10 MiB
// of output.
#include <benchmark/benchmark.h>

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

void run_with_runner(benchmark::State& state, std::vector<std::string> args, std::size_t expected) {
    auto& c = client();
    for (auto _ : state) {
        auto result = c.runtime.block_on(varlo_client::run_sidecar(c.app, args, {}));
        if (!result || result->size() != expected) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void run_bare(benchmark::State& state, std::vector<std::string> args, std::size_t expected) {
    for (auto _ : state) {
        auto out = bare_run(args);
        if (out.size() != expected) state.SkipWithError("unexpected output");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

const std::size_t kJsonSize = bare_run({"json"}).size();
constexpr std::size_t kTenMiB = 10u << 20;
const std::string kTenMiBText = std::to_string(kTenMiB);

void BM_SmallAnswer_Runner(benchmark::State& s) { run_with_runner(s, {"json"}, kJsonSize); }
void BM_SmallAnswer_Bare(benchmark::State& s) { run_bare(s, {"json"}, kJsonSize); }
void BM_TenMiBLines_Runner(benchmark::State& s) { run_with_runner(s, {"flood", kTenMiBText, "100"}, kTenMiB); }
void BM_TenMiBLines_Bare(benchmark::State& s) { run_bare(s, {"flood", kTenMiBText, "100"}, kTenMiB); }
void BM_TenMiBOneLine_Runner(benchmark::State& s) { run_with_runner(s, {"flood", kTenMiBText, "0"}, kTenMiB); }
void BM_TenMiBOneLine_Bare(benchmark::State& s) { run_bare(s, {"flood", kTenMiBText, "0"}, kTenMiB); }

BENCHMARK(BM_SmallAnswer_Runner)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallAnswer_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TenMiBLines_Runner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenMiBLines_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenMiBOneLine_Runner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenMiBOneLine_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
