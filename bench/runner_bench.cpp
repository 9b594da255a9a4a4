// The engine runner against a bare spawn-read-wait loop of the same program, for a small answer and for 10 MiB
// of output (in 100-byte lines and as one line), with medians of interleaved rounds. Targets: at most 1.2 times
// the bare time for the small answer; at most twice the bare time (half the speed) for 10 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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

// posix_spawn with standard output on a pipe, read to its end, then waitpid. The output goes into one buffer
// that every round reuses, so that the peer pays neither allocations nor first touches of fresh pages: the
// least that reading the engine's output can cost.
std::size_t bare_run(const std::vector<std::string>& args) {
    static std::string buffer(std::size_t{12} << 20, '\0');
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
    std::size_t size = 0;
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data() + size, std::min<std::size_t>(65536, buffer.size() - size))) > 0) {
        size += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return size;
}

double median_us(std::vector<std::chrono::nanoseconds> times) {
    std::sort(times.begin(), times.end());
    auto middle = times[times.size() / 2];
    if (times.size() % 2 == 0) middle = (middle + times[times.size() / 2 - 1]) / 2;
    return std::chrono::duration<double, std::micro>(middle).count();
}

// The CPU time of this process, all threads (the run time's workers too), without the engine's own.
std::chrono::nanoseconds process_cpu() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Minor page faults of this process so far: memory touched for the first time.
long page_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Each iteration runs the engine once through the runner and once bare, alternating, so that both see the same
// load on the machine. The counters give the median of each, in elapsed time and in this process's CPU time
// (what collecting costs, apart from waiting for a busy machine), and the runner's cost relative to the bare
// loop in both: runner_over_bare and cpu_over_bare.
void compare(benchmark::State& state, const std::vector<std::string>& args, std::size_t expected) {
    auto& c = client();
    using clock = std::chrono::steady_clock;
    std::vector<std::chrono::nanoseconds> runner, bare, runner_cpu, bare_cpu;
    long faults = 0;
    bare_run(args);   // warms the peer's buffer
    for (auto _ : state) {
        // The runner is timed inside a task of the run time, as the engine commands call it; handing the task
        // to the pool and the result back is not part of a run.
        struct Timed {
            varlo::RunResult result;
            std::chrono::nanoseconds took, cpu;
            long faults;
        };
        auto timed = [&]() -> shell::Task<Timed> {
            auto t0 = clock::now();
            auto c0 = process_cpu();
            auto f0 = page_faults();
            auto result = co_await varlo::run_sidecar(c.app, args, {});
            co_return Timed{std::move(result), clock::now() - t0, process_cpu() - c0, page_faults() - f0};
        };
        auto run = c.runtime.block_on(timed());
        auto t1 = clock::now();
        auto c1 = process_cpu();
        auto size = bare_run(args);
        auto c2 = process_cpu();
        auto t2 = clock::now();
        if (!run.result || run.result->size() != expected || size != expected) {
            state.SkipWithError("unexpected output");
        }
        faults += run.faults;
        runner.push_back(run.took);
        runner_cpu.push_back(run.cpu);
        bare.push_back(t2 - t1);
        bare_cpu.push_back(c2 - c1);
    }
    state.counters["runner_us"] = median_us(runner);
    state.counters["bare_us"] = median_us(bare);
    state.counters["runner_over_bare"] = median_us(runner) / median_us(bare);
    state.counters["runner_cpu_us"] = median_us(runner_cpu);
    state.counters["bare_cpu_us"] = median_us(bare_cpu);
    state.counters["cpu_over_bare"] = median_us(runner_cpu) / median_us(bare_cpu);
    state.counters["runner_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected * 2));
}

const std::size_t kJsonSize = bare_run({"json"});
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
