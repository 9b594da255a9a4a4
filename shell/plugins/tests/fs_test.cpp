// The read-only file-system plug-in: scope on canonical paths, open/read/seek/close on the window's resources,
// reads that loop to the asked length, whole-file and line reads, and the plug-in through the page bridge.
#include "shell/plugins/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "bridge_harness.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "scratch.hpp"
#include "base/base64.hpp"
#include "shell/plugins/support.hpp"

namespace shell::plugins {
namespace {

// Only the command scope is set; the global scope stays absent, which collect skips.
Grant path_grant(std::vector<std::string> allow) {
    Grant g;
    g.command_scope = Scope{};
    for (auto& a : allow) g.command_scope->allow.emplace_back(json::Object{{"path", a}});
    return g;
}

class Fs : public ::testing::Test {
protected:
    // Each test gets a fresh scratch tree. in/escape is a symlink leading out of "in", and the
    // grant covers everything below "in" only.
    void SetUp() override {
        s.write("in/a.txt", "hello world");
        s.write("in/.config/app.json", "{}");
        s.write("in/lines.txt", "one\r\ntwo\n\nfour");
        s.write("out/secret.txt", "secret");
        std::filesystem::create_symlink(s.root() / "out/secret.txt", s.root() / "in/escape");
        grant = path_grant({p("in") + "/**"});
    }
    std::string p(const std::string& rel) const { return (s.root() / rel).string(); }
    // Calls the plug-in directly, with `label` standing for the calling window, so resource
    // ownership per window can be tested.
    std::expected<json::Value, std::string> run(std::string_view cmd, json::Value args, std::string_view label = "main") {
        return fs_command(cmd, args, grant, config, resources, label);
    }
    // A failed open fails the test and yields 0.
    std::uint64_t open(const std::string& rel) {
        auto r = run("open", json::Object{{"path", p(rel)}, {"options", json::Object{{"read", true}}}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? r->as_u64() : 0;
    }

    test_support::Scratch s;
    Grant grant;
    FsConfig config{false};
    Resources resources;
};

TEST_F(Fs, PathCommandsKeepToTheScope) {
    struct Case {
        const char* command;
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"read_text_file", p("in/a.txt"), true},
        {"read_text_file", p("in/.config/app.json"), true},   // dot-folders are inside "/**" here
        {"read_text_file", p("in/../out/secret.txt"), false},
        {"read_text_file", p("in/escape"), false},
        {"read_file", p("in/escape"), false},
        {"open", p("in/escape"), false},
        {"stat", p("in/escape"), false},
        {"lstat", p("in/escape"), true},                      // the link itself lies inside
        {"exists", p("out/secret.txt"), false},
        {"exists", p("in/missing.txt"), true},
        {"read_text_file_lines", p("out/secret.txt"), false},
    };
    // Each refused case must fail with "forbidden path", not some other error. "exists" on a
    // missing file inside is allowed, because canonical_path keeps a missing tail, and "lstat"
    // does not follow the link.
    for (auto& c : cases) {
        auto r = run(c.command, json::Object{{"path", c.path}});
        EXPECT_EQ(r.has_value(), c.allowed) << c.command << " " << c.path << (r ? "" : ": " + r.error());
        if (!r && !c.allowed) {
            EXPECT_TRUE(r.error().starts_with("forbidden path")) << r.error();
        }
    }
    EXPECT_EQ(*run("exists", json::Object{{"path", p("in/missing.txt")}}), json::Value(false));
    EXPECT_EQ(*run("exists", json::Object{{"path", p("in/a.txt")}}), json::Value(true));
    EXPECT_EQ(*run("read_text_file", json::Object{{"path", p("in/a.txt")}}), json::Value("hello world"));
    EXPECT_EQ(*run("read_file", json::Object{{"path", p("in/a.txt")}}), json::Value(base::base64_encode("hello world")));
}

// Text that is not UTF-8 reads as the page's own decoder would read the same bytes: each longest beginning of
// a valid sequence is one U+FFFD, so a surrogate is three and an overlong "/" two.
TEST_F(Fs, TextWithInvalidBytesReadsAsThePageWouldDecodeIt) {
    // Traced: "a", then three replacement characters for the surrogate bytes; "b", then two for
    // the overlong pair; "\r\n" kept; "c", then one for the cut-off three-byte start at the end.
    s.write("in/bad.txt", "a\xED\xA0\x80" "b\xC0\xAF\r\nc\xE2\x82");
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(*run("read_text_file", json::Object{{"path", p("in/bad.txt")}}),
              json::Value("a" + r + r + r + "b" + r + r + "\r\nc" + r));
    auto rid = run("read_text_file_lines", json::Object{{"path", p("in/bad.txt")}});
    ASSERT_TRUE(rid);
    // The line reader drops the "\r\n" ending, so the first line stops before it.
    EXPECT_EQ(*run("read_text_file_lines_next", json::Object{{"rid", *rid}}), json::Value("a" + r + r + r + "b" + r + r));
    EXPECT_EQ(*run("read_text_file_lines_next", json::Object{{"rid", *rid}}), json::Value("c" + r));
}

TEST_F(Fs, StrictLeadingDotStopsAtDotFolders) {
    config.require_literal_leading_dot = true;
    EXPECT_FALSE(run("read_text_file", json::Object{{"path", p("in/.config/app.json")}}));
    EXPECT_TRUE(run("read_text_file", json::Object{{"path", p("in/a.txt")}}));
}

TEST_F(Fs, StatDescribesTheFileOrTheLink) {
    auto st = run("stat", json::Object{{"path", p("in/a.txt")}});
    ASSERT_TRUE(st);
    // "hello world" is 11 bytes.
    EXPECT_EQ(*st->find("size"), json::Value(11));
    EXPECT_EQ(*st->find("isFile"), json::Value(true));
    EXPECT_TRUE(st->find("mtime")->is_f64());
    auto link_grant = path_grant({"/**"});
    auto l = fs_command("lstat", json::Object{{"path", p("in/escape")}}, link_grant, config, resources, "main");
    ASSERT_TRUE(l);
    EXPECT_EQ(*l->find("isSymlink"), json::Value(true));
    EXPECT_FALSE(run("stat", json::Object{{"path", p("in/none")}}));
}

TEST_F(Fs, OpenReadSeekAndClose) {
    auto rid = open("in/a.txt");
    auto r = run("read", json::Object{{"rid", rid}, {"len", 5}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json::Value(json::Object{{"nread", 5}, {"data", base::base64_encode("hello")}}));
    // The pages ask for more than is left: the rest, then null at the end.
    r = run("read", json::Object{{"rid", rid}, {"len", 50001}});
    EXPECT_EQ(*r->find("data"), json::Value(base::base64_encode(" world")));
    r = run("read", json::Object{{"rid", rid}, {"len", 50001}});
    // At the end, nread is null and data is empty.
    EXPECT_EQ(*r, json::Value(json::Object{{"nread", nullptr}, {"data", ""}}));
    // Whence 2 measures from the end: 11 - 5 = 6, so the next read returns the 5 bytes "world".
    EXPECT_EQ(*run("seek", json::Object{{"rid", rid}, {"offset", -5}, {"whence", 2}}), json::Value(6));
    EXPECT_EQ(*run("read", json::Object{{"rid", rid}, {"len", 100}})->find("nread"), json::Value(5));
    EXPECT_EQ(*run("fstat", json::Object{{"rid", rid}})->find("size"), json::Value(11));
    // Another window cannot reach this window's file; after closing nobody can.
    EXPECT_FALSE(run("read", json::Object{{"rid", rid}, {"len", 1}}, "settings"));
    EXPECT_TRUE(resources.close("main", rid));
    EXPECT_FALSE(run("read", json::Object{{"rid", rid}, {"len", 1}}));
}

TEST_F(Fs, ReadLoopsOverShortReadsToTheLength) {
    // A pipe hands over what its writer has written so far; the read must keep going until `len`.
    std::string fifo = p("in/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> connected;
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        connected.set_value();
        for (int i = 0; i < 4; ++i) {
            out << std::string(1000, char('a' + i)) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto rid = open("in/fifo");   // opening does not wait for the writer
    connected.get_future().wait();   // a pipe without a writer reads as ended
    // 3500 bytes span four writes, 1000 'a', 1000 'b' and 1000 'c', then 500 of the 'd' block.
    // Each short read from the pipe must be followed by another.
    auto r = run("read", json::Object{{"rid", rid}, {"len", 3500}});
    // The writer writes all 4000 bytes; the read stops at 3500, and join waits for the writer to
    // finish.
    writer.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->find("nread"), json::Value(3500));
    EXPECT_EQ(r->find("data")->as_string(),
              base::base64_encode(std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(500, 'd')));
}

TEST_F(Fs, OpeningForWritingIsRefused) {
    for (const char* key : {"write", "append", "truncate", "create", "createNew"}) {
        auto r = run("open", json::Object{{"path", p("in/a.txt")}, {"options", json::Object{{key, true}}}});
        EXPECT_FALSE(r) << key;
    }
    // Every refused open left the file untouched.
    EXPECT_EQ(test_support::Scratch::read(s.root() / "in/a.txt"), "hello world");
}

TEST_F(Fs, LinesOneByOneThenNull) {
    auto rid = run("read_text_file_lines", json::Object{{"path", p("in/lines.txt")}});
    ASSERT_TRUE(rid);
    std::vector<json::Value> got;
    for (int i = 0; i < 5; ++i) got.push_back(*run("read_text_file_lines_next", json::Object{{"rid", *rid}}));
    // The blank line comes back as "", and the last line has no newline ending. The fifth call
    // gives null.
    EXPECT_EQ(got, (std::vector<json::Value>{"one", "two", "", "four", nullptr}));
    EXPECT_EQ(resources.size(), 0u);   // the reader is let go at the end
}

TEST_F(Fs, BadArgumentsSayWhich) {
    // These messages come from plugin_arg in support.cpp.
    EXPECT_EQ(run("read_text_file", json::Object{}).error(), "missing required key path");
    EXPECT_EQ(run("read", json::Object{{"rid", "x"}, {"len", 1}}).error(),
              "invalid type for key rid: expected a non-negative integer");
    // A relative path is refused by canonical_path before any scope check.
    EXPECT_FALSE(run("read_text_file", json::Object{{"path", "in/a.txt"}}));   // relative
}

TEST_F(Fs, PluginThroughThePageBridge) {
    std::vector<Plugin> plugins;
    plugins.push_back(make_fs_plugin());
    testing::BridgeApp bridge(std::move(plugins), grant,
                              json::Object{{"fs", json::Object{{"requireLiteralLeadingDot", false}}}});
    using testing::BridgeApp;
    // The config under "fs" turns off strict leading dots, so the dot-folder file opens and gets
    // rid 1.
    EXPECT_EQ(bridge.call("plugin:fs|open", json::Object{{"path", p("in/.config/app.json")}, {"options", json::Object{{"read", true}}}}),
              BridgeApp::ok(1, "1") + ";");
    // The data is the base64 of the two-byte file, and nread says 2.
    EXPECT_EQ(bridge.call("plugin:fs|read", json::Object{{"rid", 1}, {"len", 50001}}),
              BridgeApp::ok(2, R"({"data":"e30=","nread":2})") + ";");
    // Closing goes through "resources", which GrantPlugins always grants.
    EXPECT_EQ(bridge.call("plugin:resources|close", json::Object{{"rid", 1}}), BridgeApp::ok(3, "null") + ";");
    std::string denied = bridge.call("plugin:fs|read_text_file", json::Object{{"path", p("out/secret.txt")}});
    EXPECT_TRUE(denied.starts_with("settle(4,false,\"forbidden path")) << denied;
}

}  // namespace
}  // namespace shell::plugins
