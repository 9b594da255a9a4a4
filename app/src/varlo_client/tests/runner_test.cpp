// The engine runner against fake engines: how a run is decided, the time-out, abandonment, and that runs leave
// no processes or descriptors behind.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "shell/handle.hpp"
#include "varlo_client/runner.hpp"
#include "varlo_client/sync_lock.hpp"

namespace {

using namespace std::chrono_literals;
using varlo::RunResult;

// Each test has its own scratch directory, runtime and handle. Members are built in declaration
// order, so app can use the two above it.
class RunnerTest : public ::testing::Test {
protected:
    // A quick run under `timeout`, registered as the application's bound of quick runs.
    RunResult run(std::vector<std::string> args = {}, std::chrono::seconds timeout = varlo::kRunTimeout) {
        // RunBounds is registered and its quick bound set before every run, so the time-out
        // argument holds for the run_sidecar call that follows.
        app.state().manage<varlo::RunBounds>();
        app.state().try_get<varlo::RunBounds>()->quick = timeout;
        return runtime.block_on(varlo::run_sidecar(app, std::move(args), {}));
    }
    // std::stoi throws if the pid file is empty or not numeric, so call this only after the engine
    // has written it.
    int engine_pid() { return std::stoi(scratch.read(scratch.path("pid"))); }

    test_support::Scratch scratch;
    shell::Runtime runtime{2};
    shell::ServiceHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.root())};
};

// Mode picks the fake engine's behaviour and params are its arguments. Escapes such as "\\n" reach
// it as text, and the expected texts show them arriving as real bytes.
struct RunCase {
    const char* name;
    std::string mode;
    std::vector<std::string> params;
    bool ok;
    std::string text;   // the result or the failure text; empty with `size` set: only the size is checked
    std::size_t size = 0;
};

// Builds the 250-character stderr once as escapes for the engine and once as raw bytes for the
// expected excerpt.
std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TEST_F(RunnerTest, DecidesTheRunFromWhatTheEngineDid) {
    const std::string cap = std::to_string(varlo::kOutputCap);
    const std::string cap_plus_one = std::to_string(varlo::kOutputCap + 1);
    // Flood rows give stdout bytes, a line length (0 for one line), stderr bytes and the exit
    // code. Exactly kOutputCap bytes succeeds in either layout, and one more byte fails. The cap
    // also beats exit code 3, and stderr over the cap fails a run that exited 0.
    const std::vector<RunCase> cases = {
        {"answer with warnings", "write", {"{\"ok\": true}\\n", "warning: slow disk\\n", "0"}, true,
         "{\"ok\": true}\n"},
        {"exit 2 with framed message", "write", {"", "\\n\\n  index is locked\\t\\n\\n", "2"}, false,
         "varlo exited 2 (stderr: index is locked)"},
        {"long stderr excerpt", "write", {"", repeated("\\xc3\\xa9", 250), "1"}, false,
         "varlo exited 1 (stderr: " + repeated("\xC3\xA9", 200) + ")"},
        {"blank stderr", "write", {"", "\\n", "7"}, false, "varlo exited 7 (stderr: )"},
        {"signal", "signal", {std::to_string(SIGABRT), "\\nfatal: bad index\\n"}, false,
         "varlo terminated without exit code (stderr: fatal: bad index)"},
        {"invalid byte", "write", {"a\\xffb", "", "0"}, true, "a\xEF\xBF\xBD" "b"},
        {"empty answer", "write", {"", "", "0"}, true, ""},
        {"exactly the cap, in lines", "flood", {cap, "4096", "0", "0"}, true, "", varlo::kOutputCap},
        {"exactly the cap, one line", "flood", {cap, "0", "0", "0"}, true, "", varlo::kOutputCap},
        {"one byte over the cap", "flood", {cap_plus_one, "4096", "0", "0"}, false,
         "varlo output exceeded 10 MB limit"},
        {"11 MiB as one line", "flood", {std::to_string(11 << 20), "0", "0", "0"}, false,
         "varlo output exceeded 10 MB limit"},
        {"stderr over the cap", "flood", {"10", "0", cap_plus_one, "0"}, false, "varlo output exceeded 10 MB limit"},
        {"cap before exit code", "flood", {cap_plus_one, "0", "0", "3"}, false, "varlo output exceeded 10 MB limit"},
    };
    for (const auto& c : cases) {
        scratch.engine(c.mode, c.params);
        auto result = run();
        ASSERT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? "success" : result.error());
        // Rows with size set check only the length of the roughly 10 MB result.
        if (c.size) {
            EXPECT_EQ(result->size(), c.size) << c.name;
        } else {
            EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.name;
        }
    }
}

TEST_F(RunnerTest, LookupAndSpawnFailuresCarryTheServiceText) {
    // No engine exists yet, so the lookup fails. Neither failure text may carry the run's
    // argument.
    auto missing = run({"secret-argument"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("sidecar lookup failed: ")) << missing.error();
    EXPECT_EQ(missing.error().find("secret-argument"), std::string::npos);

    // The file is executable but its content cannot be run, which makes the spawn itself fail.
    scratch.write("varlo", "not a program");
    std::filesystem::permissions(scratch.path("varlo"), std::filesystem::perms::owner_all);
    auto unstartable = run({"secret-argument"});
    ASSERT_FALSE(unstartable.has_value());
    EXPECT_TRUE(unstartable.error().starts_with("sidecar spawn failed: ")) << unstartable.error();
    EXPECT_EQ(unstartable.error().find("secret-argument"), std::string::npos);
}

TEST_F(RunnerTest, TimedOutEngineIsKilledAndReaped) {
    scratch.engine("hang", {scratch.path("pid").string()});
    auto started = std::chrono::steady_clock::now();
    auto result = run({}, 1s);
    // The exact text is checked, with the bound in seconds.
    EXPECT_EQ(result, RunResult(std::unexpected("varlo timed out after 1s")));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    int pid = engine_pid();
    // kill(pid, 0) succeeds on a zombie. An ESRCH failure shows the killed engine was also reaped.
    EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_F(RunnerTest, TimeOutKillsTheProcessesTheEngineStartedToo) {
    test_support::adopt_orphans();
    // The engine writes its own pid and its child's to the pids file. The child must end as well,
    // so the time-out has to reach the engine's children, not just the engine.
    scratch.engine("hang-with-child", {scratch.path("pids").string()});
    EXPECT_EQ(run({}, 1s), RunResult(std::unexpected("varlo timed out after 1s")));
    ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pids")).empty(); }, 5s));
    int engine = 0, helper = 0;
    std::istringstream(scratch.read(scratch.path("pids"))) >> engine >> helper;
    EXPECT_TRUE(test_support::adopted_ended_within(helper, 5s)) << "the engine's child outlived the time-out";
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_F(RunnerTest, EngineThatLeavesAChildHoldingItsOutputIsDecidedWhenItEnds) {
    // The engine writes 3 MiB, more than the pipe holds, and exits; its child keeps the pipes open for a minute.
    test_support::adopt_orphans();
    scratch.engine("linger", {scratch.path("pid").string(), std::to_string(3 << 20)});
    auto started = std::chrono::steady_clock::now();
    // The result must come when the engine exits, with all 3 MiB and well inside the 20 s bound.
    // The helper still being alive afterwards shows the run did not wait for it; the test then
    // kills it itself.
    auto result = run({}, 20s);
    auto took = std::chrono::steady_clock::now() - started;
    int helper = engine_pid();
    EXPECT_EQ(::kill(helper, 0), 0) << "the run waited for the engine's child";
    ::kill(helper, SIGKILL);
    EXPECT_EQ(result.has_value() ? result->size() : 0, std::size_t{3} << 20) << (result ? "" : result.error());
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(test_support::adopted_ended_within(helper, 5s));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

// Passing the cap does not end the run early: a flood still going at the deadline gives the
// time-out text, not the cap text.
TEST_F(RunnerTest, EngineStillWritingPastTheCapAtTheDeadlineTimesOut) {
    scratch.engine("flood-forever");
    EXPECT_EQ(run({}, 1s), RunResult(std::unexpected("varlo timed out after 1s")));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_F(RunnerTest, RealTimeOutIsThirtySeconds) {
    scratch.engine("hang", {scratch.path("pid").string()});
    auto started = std::chrono::steady_clock::now();
    // No RunBounds is registered in this test's state, and the 30-second bound shows up in both
    // the text and the elapsed time.
    auto result = runtime.block_on(varlo::run_sidecar(app, {"index", "sync"}, {}));
    EXPECT_EQ(result, RunResult(std::unexpected("varlo timed out after 30s")));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_F(RunnerTest, AbandonedRunClosesStdinAndLeavesTheEngineRunning) {
    // The engine waits for its standard input to close, then takes 300 ms to finish its work.
    scratch.engine("wait-stdin", {scratch.path("done").string(), "300"});
    // Dropping the run after 200 ms closes the engine's stdin but does not kill it: it still
    // writes "done" 300 ms later, and is reaped afterwards.
    auto outcome = runtime.block_on(shell::with_timeout(varlo::run_sidecar(app, {}, {}), 200ms));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(test_support::eventually([&] { return scratch.read(scratch.path("done")) == "done\n"; }, 5s));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_F(RunnerTest, ManyRunsLeaveNoChildrenAndNoDescriptors) {
    scratch.engine("write", {"{\"n\":1}\\n", "note\\n", "0"});
    // The first run comes before counting, so descriptors the runtime opens once are not taken for
    // leaks.
    ASSERT_TRUE(run().has_value());   // the run time's own descriptors exist from here on
    auto before = test_support::open_descriptors();
    // 500 identical runs must each give the same answer, which leaves no room for output leaking
    // between runs.
    for (int i = 0; i < 500; ++i) {
        auto result = run();
        ASSERT_EQ(result, RunResult("{\"n\":1}\n")) << "run " << i << ": " << (result ? *result : result.error());
    }
    EXPECT_TRUE(test_support::no_children_within(2s));
    // The last run's process record goes a moment after its result, with the descriptor it keeps.
    EXPECT_TRUE(test_support::eventually([&] { return test_support::open_descriptors() == before; }, 2s))
        << test_support::open_descriptors() << " open, " << before << " before";
}

TEST_F(RunnerTest, RunsOverlapEachWithItsOwnEngine) {
    scratch.write("answer", "{}\n");
    scratch.engine("write", {"same answer\\n", "", "0"});
    std::vector<std::future<RunResult>> runs;
    // Sixteen runs started together must each get the full answer from their own engine process.
    for (int i = 0; i < 16; ++i) runs.push_back(runtime.spawn(varlo::run_sidecar(app, {}, {})));
    for (auto& r : runs) EXPECT_EQ(r.get(), RunResult("same answer\n"));
}

TEST(SyncLock, TakenOnceReleasedByTheGuardAbsentMeansUnguarded) {
    shell::StateRegistry state;
    // With no SyncLock registered, the take succeeds and gives a guard that holds nothing.
    auto unguarded = varlo::try_take_sync_lock(state);
    ASSERT_TRUE(unguarded.has_value());
    EXPECT_FALSE(unguarded->holds_lock());

    state.manage<varlo::SyncLock>();
    auto& lock = *state.try_get<varlo::SyncLock>();
    {
        // The guard in this scope holds the lock and sets the flag. A second take is refused while
        // it lives; the guard's destruction at the closing brace clears the flag, and a later take
        // succeeds.
        auto first = varlo::try_take_sync_lock(state);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->holds_lock());
        EXPECT_TRUE(lock.flag.load());
        EXPECT_FALSE(varlo::try_take_sync_lock(state).has_value());
        EXPECT_TRUE(lock.flag.load());   // a refused attempt leaves the holder's flag alone
    }
    EXPECT_FALSE(lock.flag.load());
    EXPECT_TRUE(varlo::try_take_sync_lock(state).has_value());
}

}  // namespace
