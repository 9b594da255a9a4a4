// The shell plug-in's execute command against the fake engine: what a page's call answers, and that it is
// bounded as the engine runner is (each text to 10 MiB, the run in time, with a kill that reaches the processes
// the sidecar started). The test program's folder holds the fake engine under the name `varlo`.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_harness.hpp"
#include "json/reader.hpp"
#include "scratch.hpp"
#include "shell/handle.hpp"
#include "shell/plugins/process.hpp"

namespace {

using namespace std::chrono_literals;
using shell::plugins::testing::BridgeApp;

// A grant whose sidecar scope lets the page run `varlo` with any 1 to 5 arguments.
shell::Grant any_arguments() {
    shell::Grant grant;
    json::Array entries;
    for (int count = 1; count <= 5; ++count) {
        json::Array args;
        for (int i = 0; i < count; ++i) args.emplace_back(json::Object{{"validator", ".*"}});
        entries.emplace_back(json::Object{{"name", "binaries/varlo"}, {"sidecar", true}, {"args", std::move(args)}});
    }
    grant.command_scope = shell::Scope{std::move(entries), {}};
    return grant;
}

json::Value execute(std::vector<std::string> args) {
    json::Array list;
    for (auto& a : args) list.emplace_back(std::move(a));
    return json::Object{{"program", "binaries/varlo"}, {"args", std::move(list)},
                        {"options", json::Object{{"sidecar", true}}}};
}

TEST(ShellExecute, PageCallsAreAnsweredAndCappedAsEngineRuns) {
    std::vector<shell::Plugin> plugins;
    plugins.push_back(shell::plugins::make_shell_plugin(nullptr));
    BridgeApp bridge(std::move(plugins), any_arguments());
    const std::string cap = std::to_string(shell::kSidecarOutputCap);
    const std::string over = std::to_string(shell::kSidecarOutputCap + 1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        std::string answer;   // the answer's JSON, or the failure text
    } cases[] = {
        {"answer", {"write", "out\\n", "warn \\xff\\n", "3"}, true,
         R"({"code":3,"signal":null,"stderr":"warn \ufffd\n","stdout":"out\n"})"},
        {"signal", {"signal", std::to_string(SIGABRT), "bye\\n"}, true,
         R"({"code":null,"signal":6,"stderr":"bye\n","stdout":""})"},
        {"standard output past the cap", {"flood", over, "100", "0", "0"}, false, "varlo output exceeded 10 MB limit"},
        {"standard error past the cap", {"flood", "10", "0", over, "0"}, false, "varlo output exceeded 10 MB limit"},
        {"exactly the cap", {"flood", cap, "100", "0", "0"}, true, ""},
    };
    for (const auto& c : cases) {
        std::string settled = bridge.call("plugin:shell|execute", execute(c.args));
        std::string prefix = std::string(",") + (c.ok ? "true" : "false") + ",";
        auto at = settled.find(prefix);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << settled.substr(0, 200);
        // settle(<id>,<ok>,<value>);
        std::string text = settled.substr(at + prefix.size());
        text = text.substr(0, text.rfind(')'));
        auto value = json::parse_value(text);
        ASSERT_TRUE(value.has_value()) << c.name << ": " << text.substr(0, 200);
        if (!c.ok) {
            EXPECT_EQ(*value, json::Value(c.answer)) << c.name;
        } else if (c.answer.empty()) {
            EXPECT_EQ(value->find("stdout")->as_string().size(), shell::kSidecarOutputCap) << c.name;
        } else {
            EXPECT_EQ(*value, *json::parse_value(c.answer)) << c.name;
        }
    }
}

TEST(ShellExecute, TimeOutKillsTheSidecarAndTheProcessesItStarted) {
    test_support::adopt_orphans();
    test_support::Scratch scratch;
    shell::Runtime runtime{2};
    shell::ServiceHandle app{runtime};   // the folder of this program, where `varlo` is the fake engine
    auto answer = runtime.block_on(shell::plugins::execute_sidecar(app, "varlo", {"hang-with-child", scratch.path("pids").string()}, 1s));
    EXPECT_EQ(answer, (std::expected<json::Value, std::string>(std::unexpected("varlo timed out after 1s"))));
    ASSERT_TRUE(test_support::eventually([&] { return !scratch.read(scratch.path("pids")).empty(); }, 5s));
    int sidecar = 0, helper = 0;
    std::istringstream(scratch.read(scratch.path("pids"))) >> sidecar >> helper;
    EXPECT_TRUE(test_support::adopted_ended_within(helper, 5s)) << "the sidecar's child outlived the time-out";
    EXPECT_TRUE(test_support::no_children_within(5s));
}

}  // namespace
