// The background index sync against a scripted fake engine, with the waits counted instead of slept: the initial
// sync, the periodic syncs and their waits after failures, the sync lock, time-outs and the stop flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "background/daemon.hpp"
#include "support.hpp"
#include "varlo_client/sync_lock.hpp"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, json::Value>>;

std::pair<std::string, json::Value> ev(const char* name, const std::string& payload) {
    return {name, json::Value(payload)};
}

class Daemon : public ::testing::Test {
protected:
    // Runs the loop on this thread until `until` (asked before each step of a wait) returns true. Records the
    // total wait before each periodic sync.
    void run(std::function<bool()> until) {
        varlo::DaemonOptions o;
        o.sleep = [&, until](std::chrono::milliseconds d) {
            waited += d;
            ++steps;
            if (until()) flag->store(true);
        };
        o.log = [&](const std::string& line) { lines.push_back(line); };
        varlo::daemon_loop(app, flag, o);
    }
    std::size_t sync_runs() {
        std::size_t n = 0;
        for (auto& c : scratch.calls()) n += c == std::vector<std::string>{"index", "sync"};
        return n;
    }

    desktop_test::Scratch scratch;
    shell::Runtime runtime{2};
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    varlo::ShutdownFlag flag = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds waited{0};
    std::size_t steps = 0;
    std::vector<std::string> lines;
};

TEST_F(Daemon, AnEmptyIndexGetsOneInitialSync) {
    struct Case {
        std::string status;
        int sync_code;
        Events expected;
    };
    const std::vector<Case> cases = {
        {R"({"files_indexed":0,"content_indexed":0,"last_sync":null})", 0,
         {ev("index-progress", "Starting initial sync..."), ev("index-progress", "Initial sync complete")}},
        {R"({"content_indexed":0})", 5,
         {ev("index-progress", "Starting initial sync..."),
          ev("index-progress", "Initial sync error: varlo exited 5 (stderr: )")}},
        {R"({"files_indexed":12})", 0, {}},
    };
    for (const auto& c : cases) {
        desktop_test::RecordingHandle fresh{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
        scratch.answer("index-status", c.status);
        scratch.answer("index-sync", "", c.sync_code);
        auto before = sync_runs();
        flag->store(false);
        varlo::DaemonOptions o;
        o.sleep = [&](std::chrono::milliseconds) { flag->store(true); };
        o.log = [&](const std::string& line) { lines.push_back(line); };
        varlo::daemon_loop(fresh, flag, o);
        EXPECT_EQ(fresh.events(), c.expected) << c.status;
        EXPECT_EQ(sync_runs() - before, c.expected.size() / 2) << c.status;
        EXPECT_EQ(lines.back(), "[daemon] shutdown requested, exiting");
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[daemon] initial sync failed: varlo exited 5 (stderr: )"),
              lines.end());
}

TEST_F(Daemon, AFailedStatusCheckLeadsStraightToThePeriodicSyncs) {
    scratch.answer("index-status", "", 3);
    scratch.answer("index-sync", "done");
    run([&] { return app.events().size() >= 2; });
    EXPECT_EQ(app.events(), (Events{ev("index-sync", "syncing"), ev("index-sync", "complete")}));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[daemon] index status check failed: varlo exited 3 (stderr: )");
    EXPECT_EQ(sync_runs(), 1u);
}

TEST_F(Daemon, WaitsLongerAfterFailuresAndCountsThem) {
    scratch.answer("index-status", R"({"files_indexed":1})");
    scratch.answer("index-sync", "", 1);
    std::vector<std::chrono::milliseconds> waits;   // total wait before each sync
    std::size_t seen = 0;
    run([&] {
        auto events = app.events();
        // A sync has started since the last step: note the wait that led to it.
        std::size_t started = 0;
        for (auto& e : events) started += e.second == json::Value("syncing");
        if (started > seen) {
            seen = started;
            waits.push_back(waited);
            waited = 0ms;
            if (seen == 3) scratch.answer("index-sync", "ok");
        }
        return seen == 5;
    });
    // The last step's wait was already counted when the flag was set.
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ(waits[0], 300s + 500ms);   // the first step after the sync belongs to the next wait
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin() + 1, waits.begin() + 4),
              (std::vector<std::chrono::milliseconds>{600s, 600s, 600s}));
    std::vector<std::string> failures(lines.begin(), lines.begin() + 3);
    EXPECT_EQ(failures, (std::vector<std::string>{"[daemon] sync failed (attempt 1): varlo exited 1 (stderr: )",
                                                  "[daemon] sync failed (attempt 2): varlo exited 1 (stderr: )",
                                                  "[daemon] sync failed (attempt 3): varlo exited 1 (stderr: )"}));
    auto events = app.events();
    EXPECT_EQ(events[1], ev("index-sync", "error: varlo exited 1 (stderr: )"));
    EXPECT_EQ(events[7], ev("index-sync", "complete"));
}

TEST_F(Daemon, ExactWaitsBetweenSyncs) {
    // Counted in steps: 600 steps of 500 ms before the first sync, 1,200 after a failure, 600 after a success.
    scratch.answer("index-status", R"({"files_indexed":1})");
    scratch.answer("index-sync", "", 1);
    std::vector<std::size_t> steps_before;
    std::size_t last = 0;
    run([&] {
        std::size_t syncs = sync_runs();
        if (syncs > steps_before.size()) {
            steps_before.push_back(steps - 1 - last);
            last = steps - 1;
            if (syncs == 1) scratch.answer("index-sync", "ok");
            if (syncs == 2) scratch.answer("index-sync", "", 1);
        }
        return syncs == 3;
    });
    EXPECT_EQ(steps_before, (std::vector<std::size_t>{600, 1200, 600}));
}

TEST_F(Daemon, AHeldSyncLockSkipsTheCycleWithoutAnEvent) {
    app.state().manage<varlo::SyncLock>();
    auto& lock = *app.state().try_get<varlo::SyncLock>();
    ASSERT_TRUE(lock.try_lock());
    scratch.answer("index-status", R"({"files_indexed":1})");
    scratch.answer("index-sync", "ok");
    run([&] {
        if (waited >= 450s) lock.unlock();   // the user's operation ends during the second wait
        return !app.events().empty() && app.events().back().second == json::Value("complete");
    });
    EXPECT_EQ(lines[0], "[daemon] sync lock held by user operation, skipping cycle");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    EXPECT_EQ(app.events(), (Events{ev("index-sync", "syncing"), ev("index-sync", "complete")}));
    EXPECT_EQ(sync_runs(), 1u);
    EXPECT_FALSE(lock.flag.load());
    // Skipped, then a full normal wait again (the counted total includes the step after the sync).
    EXPECT_EQ(waited, 600s + 500ms);
}

// A sync that hangs is killed at the bound of index work, and the thread waits for its engine to end before it
// goes on: no engine of it is left running, and none runs beside the next.
TEST_F(Daemon, TimeOutsAreReportedAsSuchAndLeaveNoEngineRunning) {
    app.state().manage<varlo::RunBounds>(varlo::RunBounds{1s, 2s});
    scratch.answer("index-status", R"({"files_indexed":0})");
    scratch.gate_verb("index-sync", scratch.root() / "never");
    bool ran_on = false;
    run([&] {
        ran_on = ran_on || scratch.an_engine_runs();
        return app.events().size() >= 4;
    });
    EXPECT_FALSE(ran_on) << "an engine of a timed-out sync still ran after the sync's outcome";
    EXPECT_EQ(app.events(), (Events{ev("index-progress", "Starting initial sync..."),
                                    ev("index-progress", "Initial sync timed out"), ev("index-sync", "syncing"),
                                    ev("index-sync", "error: sync timed out")}));
    EXPECT_EQ(lines[0], "[daemon] initial sync timed out after 2s");
    EXPECT_EQ(lines[1], "[daemon] sync timed out after 2s (attempt 1)");
    // The status check has the quick bound.
    desktop_test::RecordingHandle fresh{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    fresh.state().manage<varlo::RunBounds>(varlo::RunBounds{1s, 2s});
    scratch.gate_verb("index-status", scratch.root() / "never");
    lines.clear();
    flag->store(false);
    varlo::DaemonOptions o;
    o.sleep = [&](std::chrono::milliseconds) { flag->store(true); };
    o.log = [&](const std::string& line) { lines.push_back(line); };
    varlo::daemon_loop(fresh, flag, o);
    EXPECT_EQ(lines[0], "[daemon] index status timed out after 1s");
    EXPECT_FALSE(scratch.an_engine_runs());
}

// A periodic sync that hangs holds the sync lock until its engine has ended: the user's sync meanwhile is refused,
// and once the lock is free no engine of the periodic sync runs.
TEST_F(Daemon, AHungPeriodicSyncKeepsTheUsersSyncOutUntilItsEngineHasEnded) {
    app.state().manage<varlo::SyncLock>();
    app.state().manage<varlo::RunBounds>(varlo::RunBounds{30s, 3s});
    auto& lock = *app.state().try_get<varlo::SyncLock>();
    scratch.answer("index-status", R"({"files_indexed":1})");
    scratch.gate_verb("index-sync", scratch.root() / "never");
    std::thread daemon([&] {
        run([&] { return !app.events().empty() && app.events().back().second != json::Value("syncing"); });
    });
    ASSERT_TRUE(test_support::eventually([&] { return sync_runs() == 1; }, 60s));
    EXPECT_TRUE(lock.flag.load());
    auto user = desktop_test::run_command(app, "run_sync");
    ASSERT_TRUE(user.handled);
    EXPECT_EQ(user.result.error(), "sync already in progress");
    while (lock.flag.load()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(scratch.an_engine_runs()) << "the lock was free while the periodic sync's engine ran";
    daemon.join();
    EXPECT_EQ(sync_runs(), 1u);
    EXPECT_EQ(app.events().back(), ev("index-sync", "error: sync timed out"));
}

// A page that starts listening while the background's work runs asks what runs: the news that began it, until
// other news has come.
TEST_F(Daemon, TheWorkThatRunsIsKnownUntilItEnds) {
    auto running = [&] { return desktop_test::run_command(app, "get_sync_status").result.value().json(); };
    scratch.answer("index-status", R"({"files_indexed":0})");
    scratch.answer("index-sync", "", 3);
    scratch.gate_verb("index-sync", scratch.root() / "first");
    // The wait after the first sync holds until the test lets it go on.
    std::atomic<bool> waiting{false}, go_on{false};
    varlo::DaemonOptions o;
    o.sleep = [&](std::chrono::milliseconds) {
        waiting = true;
        while (!go_on) std::this_thread::sleep_for(1ms);
        if (app.events().size() >= 4) flag->store(true);
    };
    o.log = [&](const std::string& line) { lines.push_back(line); };
    std::thread daemon([&] { varlo::daemon_loop(app, flag, o); });

    ASSERT_TRUE(test_support::eventually([&] { return sync_runs() == 1; }, 60s));
    EXPECT_EQ(running(), R"("Starting initial sync...")");
    desktop_test::Scratch::write(scratch.root() / "first", "");
    ASSERT_TRUE(test_support::eventually([&] { return waiting.load(); }, 60s));
    EXPECT_EQ(running(), "null");
    scratch.gate_verb("index-sync", scratch.root() / "second");
    go_on = true;
    ASSERT_TRUE(test_support::eventually([&] { return sync_runs() == 2; }, 60s));
    EXPECT_EQ(running(), R"("syncing")");
    desktop_test::Scratch::write(scratch.root() / "second", "");
    daemon.join();
    EXPECT_EQ(app.events(), (Events{ev("index-progress", "Starting initial sync..."),
                                    ev("index-progress", "Initial sync error: varlo exited 3 (stderr: )"),
                                    ev("index-sync", "syncing"), ev("index-sync", "error: varlo exited 3 (stderr: )")}));
    EXPECT_EQ(running(), "null");
}

TEST_F(Daemon, StopFlagEndsTheThreadBeforeAnyFurtherEngineCall) {
    scratch.answer("index-status", R"({"files_indexed":1})");
    run([&] { return steps == 3; });
    EXPECT_EQ(steps, 3u);
    EXPECT_EQ(sync_runs(), 0u);
    EXPECT_EQ(lines, std::vector<std::string>{"[daemon] shutdown requested, exiting"});
    // A flag set before the start ends it at once, before the status check.
    auto calls = scratch.calls().size();
    varlo::DaemonOptions o;
    o.log = [&](const std::string&) {};
    varlo::daemon_loop(app, flag, o);
    EXPECT_EQ(scratch.calls().size(), calls);
}

TEST(DaemonText, DurationsAsTheDiagnosticsShowThem) {
    EXPECT_EQ(varlo::describe_duration(30s), "30s");
    EXPECT_EQ(varlo::describe_duration(250ms), "250ms");
    EXPECT_EQ(varlo::describe_duration(1500ms), "1.5s");
    EXPECT_EQ(varlo::describe_duration(1025ms), "1.025s");
}

}  // namespace
