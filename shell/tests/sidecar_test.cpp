// The sidecar service against real child processes: look-up, exact arguments and environment, chunks at line
// ends, termination, kill, and what the child inherits. Each reaping mode runs the same cases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "scratch.hpp"
#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"
#include "shell/sidecar_output.hpp"

namespace shell {
// Names the reaping mode in test names.
inline void PrintTo(SidecarService::ReapMode mode, std::ostream* out) {
    *out << (mode == SidecarService::ReapMode::process_descriptor ? "process descriptor" : "waiting thread");
}
}  // namespace shell

namespace {

using namespace std::chrono_literals;
using shell::SidecarEvent;
using Mode = shell::SidecarService::ReapMode;

shell::Task<std::vector<SidecarEvent>> drain(shell::SidecarEvents events) {
    std::vector<SidecarEvent> all;
    while (auto event = co_await events.next()) all.push_back(std::move(*event));
    co_return all;
}

// The same, giving up `limit` from now (a stream that does not end fails the test instead of holding it up).
shell::Task<std::vector<SidecarEvent>> drain_within(shell::SidecarEvents events, std::chrono::milliseconds limit) {
    events.set_deadline(std::chrono::steady_clock::now() + limit);
    std::vector<SidecarEvent> all;
    while (auto event = co_await events.next()) all.push_back(std::move(*event));
    EXPECT_FALSE(events.timed_out()) << "the stream did not end";
    co_return all;
}

struct Streams {
    std::vector<std::string> out_chunks, err_chunks;
    std::string out, err;
    std::vector<shell::SidecarTerminated> ends;
    std::vector<std::string> errors;
    bool termination_last_but_output = true;
};

Streams split(const std::vector<SidecarEvent>& events) {
    Streams s;
    for (const auto& event : events) {
        if (auto* o = std::get_if<shell::SidecarStdout>(&event)) {
            s.out_chunks.push_back(o->bytes);
            s.out += o->bytes;
        } else if (auto* e = std::get_if<shell::SidecarStderr>(&event)) {
            s.err_chunks.push_back(e->bytes);
            s.err += e->bytes;
        } else if (auto* t = std::get_if<shell::SidecarTerminated>(&event)) {
            s.ends.push_back(*t);
        } else {
            s.errors.push_back(std::get<shell::SidecarError>(event).message);
        }
    }
    return s;
}

class SidecarTest : public ::testing::TestWithParam<Mode> {
protected:
    shell::SidecarService service() { return shell::SidecarService(runtime.executor(), scratch.root(), GetParam()); }

    Streams run(const std::vector<std::string>& args = {}, const std::vector<std::pair<std::string, std::string>>& envs = {}) {
        auto svc = service();
        auto command = svc.sidecar("varlo");
        EXPECT_TRUE(command.has_value()) << command.error();
        for (const auto& a : args) command->arg(a);
        for (const auto& [n, v] : envs) command->env(n, v);
        auto spawned = svc.spawn(std::move(*command));
        EXPECT_TRUE(spawned.has_value()) << spawned.error();
        auto events = runtime.block_on(drain(std::move(spawned->events)));
        return split(events);
    }

    test_support::Scratch scratch;
    shell::Runtime runtime{2};
};

TEST_P(SidecarTest, LookupNeedsAnExecutableFileBesideTheApplication) {
    auto svc = service();
    auto missing = svc.sidecar("varlo");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("varlo"), std::string::npos);

    scratch.write("varlo", "#!/bin/sh\n");
    auto not_executable = svc.sidecar("varlo");
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_NE(not_executable.error().find("not executable"), std::string::npos);

    std::filesystem::remove(scratch.path("varlo"));
    std::filesystem::create_directory(scratch.path("varlo"));
    EXPECT_FALSE(svc.sidecar("varlo").has_value());
    EXPECT_FALSE(svc.sidecar("../varlo").has_value());

    scratch.engine("write", {"", "", "0"});
    EXPECT_FALSE(svc.sidecar("varlo").has_value());   // still the folder
    std::filesystem::remove(scratch.path("varlo"));
    scratch.engine("write", {"", "", "0"});
    auto found = svc.sidecar("varlo");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->program, scratch.path("varlo"));
}

TEST_P(SidecarTest, ExecFailureIsReportedAndLeavesNothingBehind) {
    scratch.write("varlo", "this is not a program\n");
    std::filesystem::permissions(scratch.path("varlo"), std::filesystem::perms::owner_all);
    auto before = test_support::open_descriptors();
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_FALSE(spawned.has_value());
    EXPECT_NE(spawned.error().find("Exec format error"), std::string::npos) << spawned.error();
    EXPECT_EQ(test_support::open_descriptors(), before);
    EXPECT_TRUE(test_support::no_children_within(2s));
}

TEST_P(SidecarTest, ArgumentsArriveExactlyAsGiven) {
    scratch.write("answer", "");
    scratch.engine("answer", {scratch.path("answer").string(), scratch.path("args").string()});
    run({"search", "", "  two  blanks ", "$HOME", "*", "a\"b'c", "line\nbreak", "--json"});
    EXPECT_EQ(scratch.read(scratch.path("args")),
              "[\"search\",\"\",\"  two  blanks \",\"$HOME\",\"*\",\"a\\\"b'c\",\"line\\u000abreak\",\"--json\"]\n");
}

TEST_P(SidecarTest, EnvironmentPairsGoOnTopOfTheInheritedOne) {
    ::setenv("VARLO_TEST_INHERITED", "from parent", 1);
    ::setenv("VARLO_TEST_REPLACED", "old", 1);
    scratch.engine("inspect", {"VARLO_TEST_INHERITED", "VARLO_TEST_REPLACED", "VARLO_TEST_ADDED"});
    auto s = run({}, {{"VARLO_TEST_REPLACED", "new"}, {"VARLO_TEST_ADDED", "x=y"}});
    EXPECT_NE(s.out.find("VARLO_TEST_INHERITED=from parent\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("VARLO_TEST_REPLACED=new\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("VARLO_TEST_ADDED=x=y\n"), std::string::npos) << s.out;
}

TEST_P(SidecarTest, ChildGetsOnlyItsStandardDescriptorsAndDefaultSigpipe) {
    scratch.engine("inspect");
    auto s = run();
    EXPECT_NE(s.out.find("fds=3\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("sigpipe=default\n"), std::string::npos) << s.out;
    // The application itself ignores SIGPIPE once the service exists.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_P(SidecarTest, ChunksEndAtLineFeedsCarriageReturnsAndTheEnd) {
    scratch.engine("write", {"one\\ntwo\\r\\nthree\\rfour", "warn\\n\\nlast", "3"});
    auto s = run();
    EXPECT_EQ(s.out_chunks, (std::vector<std::string>{"one\n", "two\r", "\n", "three\r", "four"}));
    EXPECT_EQ(s.err_chunks, (std::vector<std::string>{"warn\n", "\n", "last"}));
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].code, std::optional<std::int32_t>(3));
    EXPECT_EQ(s.ends[0].signal, std::nullopt);
    EXPECT_TRUE(s.errors.empty());
}

TEST_P(SidecarTest, LongLineIsCutAtCharacterBoundariesAndJoinsBackExactly) {
    // 3 MiB of three-byte characters without a line end: the cuts fall inside characters unless moved.
    std::string params;
    scratch.write("answer", [] {
        std::string text;
        for (int i = 0; i < (3 << 20) / 3; ++i) text += "\xE2\x82\xAC";
        return text + "tail\n";
    }());
    scratch.engine("answer", {scratch.path("answer").string(), scratch.path("args").string()});
    auto s = run();
    EXPECT_EQ(s.out, scratch.read(scratch.path("answer")));
    ASSERT_GE(s.out_chunks.size(), 3u);
    for (std::size_t i = 0; i + 1 < s.out_chunks.size(); ++i) {
        const auto& chunk = s.out_chunks[i];
        EXPECT_LE(chunk.size(), shell::kSidecarChunkBound);
        EXPECT_EQ(chunk.size() % 3, 0u) << "chunk " << i << " splits a character";
    }
}

TEST_P(SidecarTest, JoinedChunksCollectAsTheChunksOneByOne) {
    // Invalid and cut-short sequences beside line ends, and a line of them long enough to be cut.
    std::string nasty;
    const char* pieces[] = {"\xE2\x82", "\n", "\xF0\x9F\x98\x80", "\r", "\xFF", "a", "\xC3", "\r\n", "\x80\x80", "\xED\xA0\x80"};
    for (int i = 0; i < 400000; ++i) nasty += pieces[(i * 7 + i / 3) % 10];
    for (int i = 0; i < (3 << 20) / 4; ++i) nasty += i % 5 == 0 ? "\xF0\x9F\x98" : "\xF0\x9F\x98\x80";
    nasty += "end";
    scratch.write("answer", nasty);
    scratch.engine("answer", {scratch.path("answer").string(), scratch.path("args").string()});
    auto svc = service();
    auto one_by_one = [&]() -> shell::Task<shell::SidecarOutput> {
        auto spawned = svc.spawn(*svc.sidecar("varlo"));
        shell::SidecarOutput output;
        while (auto event = co_await spawned->events.next()) {
            if (auto* out = std::get_if<shell::SidecarStdout>(&*event)) {
                shell::accept_chunk(output, shell::OutputStream::standard_output, out->bytes);
            }
        }
        co_return output;
    };
    auto joined = [&]() -> shell::Task<shell::SidecarOutput> {
        auto spawned = svc.spawn(*svc.sidecar("varlo"));
        shell::SidecarOutput output;
        co_await shell::collect_output(spawned->events, output);
        co_return output;
    };
    auto expected = runtime.block_on(one_by_one());
    auto got = runtime.block_on(joined());
    EXPECT_GT(expected.stdout_text.size(), nasty.size());   // replacements took place
    EXPECT_TRUE(got.stdout_text == expected.stdout_text);
    EXPECT_EQ(got.exit_code, std::optional<std::int32_t>(0));
}

TEST_P(SidecarTest, StreamThatEndedInTimeIsReadToItsEndPastTheDeadline) {
    scratch.engine("write", {"one\\ntwo\\n", "", "0"});
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    // Give the engine ample time to end, then look at the stream only after its deadline.
    spawned->events.set_deadline(std::chrono::steady_clock::now() + 200ms);
    std::this_thread::sleep_for(1000ms);
    auto s = split(runtime.block_on(drain(std::move(spawned->events))));
    EXPECT_EQ(s.out, "one\ntwo\n");
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].code, std::optional<std::int32_t>(0));
}

TEST_P(SidecarTest, StreamStillOpenAtTheDeadlineStops) {
    scratch.engine("hang", {scratch.path("pid").string()});
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    spawned->events.set_deadline(std::chrono::steady_clock::now() + 100ms);
    auto& events = spawned->events;
    auto waited = runtime.block_on([&]() -> shell::Task<bool> { co_return !(co_await events.next()).has_value(); }());
    EXPECT_TRUE(waited);
    EXPECT_TRUE(events.timed_out());
    EXPECT_TRUE(svc.kill(std::move(spawned->child)).has_value());
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_P(SidecarTest, SignalEndsWithoutExitCode) {
    scratch.engine("signal", {std::to_string(SIGTERM), "going down\\n"});
    auto s = run();
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].code, std::nullopt);
    EXPECT_EQ(s.ends[0].signal, std::optional<std::int32_t>(SIGTERM));
    EXPECT_EQ(s.err, "going down\n");
}

TEST_P(SidecarTest, KillEndsTheChildWhichIsStillReaped) {
    scratch.engine("hang", {scratch.path("pid").string()});
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pid")).empty(); }, 5s));
    EXPECT_EQ(std::stoi(scratch.read(scratch.path("pid"))), spawned->child.pid());
    EXPECT_TRUE(svc.kill(std::move(spawned->child)).has_value());
    auto s = split(runtime.block_on(drain(std::move(spawned->events))));
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].signal, std::optional<std::int32_t>(SIGKILL));
    EXPECT_TRUE(test_support::no_children_within(2s));
}

TEST_P(SidecarTest, StreamEndsSoonAfterTheChildWhateverItLeftHoldingThePipes) {
    test_support::adopt_orphans();
    scratch.engine("linger", {scratch.path("pid").string(), "1000000"});
    auto svc = service();
    auto started = std::chrono::steady_clock::now();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    auto s = split(runtime.block_on(drain_within(std::move(spawned->events), 10s)));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(s.out.size(), 1000000u);   // all the child wrote, though its pipe never closed
    EXPECT_EQ(s.ends.size(), 1u);
    if (!s.ends.empty()) {
        EXPECT_EQ(s.ends[0].code, std::optional<std::int32_t>(0));
    }
    EXPECT_GE(took, shell::kSidecarExitGrace);
    EXPECT_LT(took, 10s);
    int left = std::stoi(scratch.read(scratch.path("pid")));
    EXPECT_EQ(::kill(left, 0), 0);   // still there: the stream did not wait for it
    ::kill(left, SIGKILL);
    EXPECT_TRUE(test_support::adopted_ended_within(left, 5s));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_P(SidecarTest, KillReachesTheProcessesTheChildStarted) {
    test_support::adopt_orphans();
    scratch.engine("hang-with-child", {scratch.path("pids").string()});
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pids")).empty(); }, 5s));
    int child = 0, grandchild = 0;
    std::istringstream(scratch.read(scratch.path("pids"))) >> child >> grandchild;
    EXPECT_EQ(child, spawned->child.pid());
    EXPECT_EQ(::getpgid(grandchild), child);   // the child leads a group of its own, which its children join
    EXPECT_TRUE(svc.kill(std::move(spawned->child)).has_value());
    auto s = split(runtime.block_on(drain_within(std::move(spawned->events), 10s)));
    EXPECT_EQ(s.ends.size(), 1u);
    if (!s.ends.empty()) {
        EXPECT_EQ(s.ends[0].signal, std::optional<std::int32_t>(SIGKILL));
    }
    EXPECT_TRUE(test_support::adopted_ended_within(grandchild, 5s));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_P(SidecarTest, DroppedStreamStillDrainsAndReaps) {
    scratch.engine("flood", {"3000000", "100", "1000", "0"});
    run();   // the run time opens its own descriptors on first use
    auto before = test_support::open_descriptors();
    {
        auto svc = service();
        auto spawned = svc.spawn(*svc.sidecar("varlo"));
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
    }
    EXPECT_TRUE(test_support::no_children_within(5s));
    EXPECT_TRUE(test_support::eventually([&] { return test_support::open_descriptors() == before; }, 5s));
}

// The application's end: every child still running ends with its group. Those that end on SIGTERM end at once,
// and the wait is over as soon as they have; what they left in their groups, deaf to it, gets SIGKILL; no child
// starts after.
TEST_P(SidecarTest, EndingTheChildrenEndsTheirGroupsAndNoChildStartsAfter) {
    test_support::adopt_orphans();
    scratch.engine("hang-with-child", {scratch.path("pids-1").string()});
    std::filesystem::rename(scratch.path("varlo"), scratch.path("obedient"));
    scratch.engine("hang-with-deaf-child", {scratch.path("pids-2").string()});
    auto svc = service();
    auto first = svc.spawn(*svc.sidecar("obedient"));
    auto second = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    std::vector<int> grandchildren;
    for (const char* file : {"pids-1", "pids-2"}) {
        ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path(file)).empty(); }, 5s));
        int child = 0, grandchild = 0;
        std::istringstream(scratch.read(scratch.path(file))) >> child >> grandchild;
        grandchildren.push_back(grandchild);
    }
    auto first_events = runtime.spawn(drain_within(std::move(first->events), 30s));
    auto second_events = runtime.spawn(drain_within(std::move(second->events), 30s));

    const auto started = std::chrono::steady_clock::now();
    svc.end_children(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "waited for children that had ended";
    for (auto* events : {&first_events, &second_events}) {
        auto s = split(events->get());
        ASSERT_EQ(s.ends.size(), 1u);
        EXPECT_EQ(s.ends[0].signal, std::optional<std::int32_t>(SIGTERM));
    }
    for (int grandchild : grandchildren) EXPECT_TRUE(test_support::adopted_ended_within(grandchild, 5s)) << grandchild;

    auto late = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_FALSE(late.has_value());
    EXPECT_NE(late.error().find("the application is ending"), std::string::npos) << late.error();
    EXPECT_TRUE(test_support::no_children_within(5s));
}

TEST_P(SidecarTest, EndingTheChildrenKillsOneThatTakesNoNoticeOfSigterm) {
    scratch.engine("deaf", {scratch.path("pid").string()});
    auto svc = service();
    auto spawned = svc.spawn(*svc.sidecar("varlo"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pid")).empty(); }, 5s));
    auto events = runtime.spawn(drain_within(std::move(spawned->events), 30s));
    svc.end_children(200ms);
    auto s = split(events.get());
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].signal, std::optional<std::int32_t>(SIGKILL));
    EXPECT_TRUE(test_support::no_children_within(5s));
}

INSTANTIATE_TEST_SUITE_P(ReapModes, SidecarTest, ::testing::Values(Mode::process_descriptor, Mode::waiting_thread),
                         [](const auto& info) {
                             return info.param == Mode::process_descriptor ? "ProcessDescriptor" : "WaitingThread";
                         });

}  // namespace

namespace {

// A run time that goes away while a reader still waits drops the wait with everything it holds.
TEST(SidecarShutdown, RunTimeEndsWhileAReaderWaits) {
    test_support::Scratch scratch;
    scratch.engine("hang", {scratch.path("pid").string()});
    int pid = -1;
    {
        shell::Runtime runtime(2);
        shell::SidecarService service(runtime.executor(), scratch.root());
        auto spawned = service.spawn(*service.sidecar("varlo"));
        ASSERT_TRUE(spawned.has_value()) << spawned.error();
        pid = spawned->child.pid();
        auto waiting = runtime.spawn(drain(std::move(spawned->events)));
        ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pid")).empty(); }, 5s));
    }
    // Nothing reaps once the run time is gone; the test cleans up after itself.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(test_support::no_children_within(1s));
}

}  // namespace

namespace {

// The run time's reactor keeps a record for each descriptor it watches and hands the record of a closed one to
// the next descriptor it is given; an event that it had already taken for the closed descriptor then wakes the
// wait of the new one. Played here on one thread, where the order is fixed: the event of a readable pipe is
// taken, that pipe and `later` others are closed, and a child is spawned, whose standard output, standard error
// and process descriptor take the freed records in that order, the last freed first. So the stray wake-up
// reaches the child's standard output (0), its standard error (1) or its process descriptor (2). Whichever it
// reaches, the child runs on and the stream goes on until the child is killed.
TEST(SidecarStrayWakeUp, NeitherEndsTheChildNorItsStream) {
    test_support::Scratch scratch;
    scratch.engine("hang", {scratch.path("pid").string()});
    for (int later : {0, 1, 2}) {
        SCOPED_TRACE("stray wake-up of descriptor " + std::to_string(later));
        asio::io_context io;
        shell::SidecarService service(io.get_executor(), scratch.root());
        std::vector<asio::posix::stream_descriptor> pipes;
        std::vector<int> write_ends;
        for (int i = 0; i <= later; ++i) {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            pipes.emplace_back(io, fds[0]);
            write_ends.push_back(fds[1]);
        }
        ASSERT_EQ(::write(write_ends[0], "x", 1), 1);   // the first pipe is readable: the reactor's next turn takes it

        std::optional<shell::SidecarSpawn> spawned;
        std::vector<SidecarEvent> before_kill, after_kill;
        bool ran_on = false;
        std::atomic<int> child{0};
        asio::post(io, [&] {
            for (auto& p : pipes) p.close();
            auto s = service.spawn(*service.sidecar("varlo"));
            ASSERT_TRUE(s.has_value()) << s.error();
            spawned.emplace(std::move(*s));
            child = spawned->child.pid();
            asio::co_spawn(io, [&]() -> shell::Task<void> {
                auto& events = spawned->events;
                events.set_deadline(std::chrono::steady_clock::now() + 1s);
                while (auto e = co_await events.next()) before_kill.push_back(std::move(*e));
                ran_on = events.timed_out();
                events.lift_deadline();
                (void)service.kill(std::move(spawned->child));
                while (auto e = co_await events.next()) after_kill.push_back(std::move(*e));
            }, asio::detached);
        });
        // Before the mend, the stray wake-up was taken for the child's end, and the reap then waited for a child
        // that runs on: this ends it, so that the test fails instead of hanging.
        std::atomic<bool> finished{false};
        std::thread watchdog([&] {
            for (auto until = std::chrono::steady_clock::now() + 20s; !finished && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(10ms);
            if (!finished && child > 0) ::kill(child, SIGKILL);
        });
        io.run();
        finished = true;
        watchdog.join();
        for (int fd : write_ends) ::close(fd);

        auto early = split(before_kill);
        EXPECT_TRUE(ran_on) << "the stream ended while the child ran";
        EXPECT_TRUE(early.ends.empty() && early.errors.empty())
            << (early.errors.empty() ? "an end" : early.errors[0]) << " before the child ended";
        auto late = split(after_kill);
        ASSERT_EQ(late.ends.size(), 1u);
        EXPECT_EQ(late.ends[0].signal, std::optional<std::int32_t>(SIGKILL));
        EXPECT_TRUE(late.errors.empty()) << late.errors[0];
    }
    EXPECT_TRUE(test_support::no_children_within(2s));
}

}  // namespace
