// The shell plug-in's checks (sidecar lines against the argument scope, addresses for the default handler),
// the own command line that a restart repeats, and the environment that the restarted program gets.
#include "shell/plugins/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace shell::plugins {
namespace {

// A scope entry for the sidecar binaries/varlo. Each argument is either a literal string that must
// match exactly or a validator object holding a regular expression.
json::Value entry(json::Array args) {
    return json::Object{{"args", std::move(args)}, {"name", "binaries/varlo"}, {"sidecar", true}};
}
json::Value v(const char* re) { return json::Object{{"validator", re}}; }

// Three allowed command lines. The search limit must be digits, and the path given to add-path
// must start with / or ~ and hold no NUL.
Grant sidecar_grant() {
    Grant g;
    g.command_scope = Scope{{entry({"search", v(".+"), "--json", "--limit", v("\\d+")}),
                             entry({"index", "add-path", v("^(/[^\\x00]+|~[^\\x00]*)$")}),
                             entry({"config", "set-key", v(".+")})},
                            {}};
    return g;
}

// The arguments of an execute call, with the sidecar option set as given.
json::Value call(const char* program, std::vector<std::string> args, bool sidecar = true) {
    json::Array a;
    for (auto& s : args) a.emplace_back(s);
    return json::Object{{"program", program}, {"args", std::move(a)}, {"options", json::Object{{"sidecar", sidecar}}}};
}

// The refusals cover a limit with a letter, a missing last argument, a relative path, another
// program, a call not made as a sidecar, a call without options, and a plain shell.
TEST(ShellExecute, OnlyLinesOfTheScopeRun) {
    struct Case {
        json::Value args;
        bool allowed;
    };
    const Case cases[] = {
        {call("binaries/varlo", {"search", "notes", "--json", "--limit", "30"}), true},
        {call("binaries/varlo", {"search", "notes", "--json", "--limit", "3x"}), false},
        {call("binaries/varlo", {"search", "notes", "--json", "--limit"}), false},
        {call("binaries/varlo", {"index", "add-path", "~/Documents"}), true},
        {call("binaries/varlo", {"index", "add-path", "Documents"}), false},
        {call("binaries/other", {"index", "add-path", "/x"}), false},
        {call("binaries/varlo", {"index", "add-path", "/x"}, false), false},   // not as a sidecar
        {json::Object{{"program", "binaries/varlo"}, {"args", json::Array{"index", "add-path", "/x"}}}, false},
        {call("/bin/sh", {"-c", "true"}), false},
    };
    for (auto& c : cases) {
        auto r = checked_execute(c.args, sidecar_grant());
        // On failure the message shows only the argument count, enough to tell the cases apart.
        EXPECT_EQ(r.has_value(), c.allowed) << json::Value(c.args).find("args")->as_array().size();
    }
    // An empty grant has no scope, so nothing runs.
    EXPECT_FALSE(checked_execute(call("binaries/varlo", {"index", "add-path", "/x"}), Grant{}));
    auto ok = checked_execute(call("binaries/varlo", {"index", "add-path", "/x"}), sidecar_grant());
    ASSERT_TRUE(ok);
    // An accepted call keeps the page's arguments in order.
    EXPECT_EQ(ok->args, (std::vector<std::string>{"index", "add-path", "/x"}));
}

TEST(ShellExecute, RefusalNeverRepeatsTheArgument) {
    // One argument more than the set-key entry allows, so no entry matches.
    auto r = checked_execute(call("binaries/varlo", {"config", "set-key", "sk-secret-value", "extra"}), sidecar_grant());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("sk-secret-value"), std::string::npos) << r.error();
}

// Unlike the opener, tel is refused here, and the scheme is matched without regard to case.
TEST(ShellOpen, OnlyWebAndMailAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a", true}, {"http://example.org", true}, {"mailto:me@example.org", true},
        {"file:///etc/passwd", false},   {"tel:+1", false},            {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},       {"HTTPS://example.org", true}};
    for (auto [url, ok] : cases) EXPECT_EQ(checked_shell_open(json::Object{{"path", url}}).has_value(), ok) << url;
    // Naming a program to open with is refused.
    EXPECT_FALSE(checked_shell_open(json::Object{{"path", "https://x.org"}, {"with", "firefox"}}));
}

TEST(Restart, OwnCommandLineIsThisProcesssArgv) {
    auto argv = own_command_line();
    ASSERT_TRUE(argv);
    ASSERT_FALSE(argv->empty());
    // The first element is this test program's own path.
    EXPECT_NE(argv->front().find("varlo_shell_plugins_tests"), std::string::npos);
}

// A missing file gives no lines, so polling can start before the probe writes.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The restarted program has the environment the user started the first with: what the program set there for
// itself (the web processes' script engine, say) is set again by the successor, not taken for the user's.
TEST(Restart, TheSuccessorGetsTheUsersEnvironmentNotTheProgramsOwnVariables) {
    struct Case {
        std::optional<std::string> users;
        std::vector<std::string> seen;   // by the first run, then by its successor
    };
    // In both cases the first run sets "ours" for itself before restarting, yet the successor sees
    // what the user had: unset, or "mine".
    const Case cases[] = {{std::nullopt, {"unset", "unset"}}, {"mine", {"mine", "mine"}}};
    for (const auto& c : cases) {
        test_support::Scratch scratch;
        auto log = scratch.root() / "runs.log";
        // The child sets or clears the variable as the user would and then becomes the probe.
        // _exit(127) runs only if exec fails, and the status check below then fails the test.
        const pid_t probe = ::fork();
        ASSERT_GE(probe, 0);
        if (probe == 0) {
            if (c.users) ::setenv("VARLO_PROBE_OWN", c.users->c_str(), 1);
            else ::unsetenv("VARLO_PROBE_OWN");
            ::execl(RELAUNCH_PROBE, RELAUNCH_PROBE, log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // Only the first run is this test's child; the successor is waited for through its log
        // line.
        ASSERT_EQ(::waitpid(probe, &status, 0), probe);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The successor starts once the first has ended, as a process of its own.
        test_support::eventually([&] { return lines_of(log).size() >= 2; }, std::chrono::seconds(60));
        EXPECT_EQ(lines_of(log), c.seen) << c.users.value_or("(none)");
    }
}

}  // namespace
}  // namespace shell::plugins
