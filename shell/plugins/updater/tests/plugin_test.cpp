// The plug-in in a running application on the in-memory backend: its setup reads the context, a page's check
// is answered through the bridge, and a broken configuration stops the setup.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/base64.hpp"
#include "fake_backend.hpp"
#include "loopback_server.hpp"
#include "signing.hpp"
#include "shell/app.hpp"
#include "shell/plugins/updater/plugin.hpp"

namespace shell::plugins::updater {
namespace {

using namespace shell::plugins::updater::testing;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

// Returns a default Grant for every lookup, whatever the four arguments, so the context's
// authority grants each command the test posts.
class AllowAll : public shell::CommandAuthority {
public:
    std::optional<shell::Grant> resolve(std::string_view, std::string_view, std::string_view, bool) const override {
        return shell::Grant{};
    }
};

// What run_app hands back: the application and a pointer to its backend, taken before the
// backend's unique_ptr was moved into the build, so the test can still post to the backend and
// read from it.
struct Running {
    std::unique_ptr<shell::App> app;
    shell::testing::FakeBackend* backend = nullptr;
};

// Builds a context with running version 0.1.0, one window labelled main and the given updater
// settings, then builds and runs. A failed build returns its own error. A run that exits non-zero
// returns "exit code N", so a rejected configuration comes back as "exit code 1" rather than as a
// build error.
std::expected<Running, std::string> run_app(json::Value updater_settings, const std::filesystem::path& install,
                                            UpdaterPluginOptions options = {}) {
    shell::AppContext ctx;
    ctx.version = "0.1.0";
    shell::WindowConfig w;
    w.label = "main";
    w.page = "index.html";
    ctx.windows = {w};
    ctx.authority = std::make_shared<AllowAll>();
    ctx.plugins = json::Value(json::Object{{"updater", std::move(updater_settings)}});
    auto backend = std::make_unique<shell::testing::FakeBackend>();
    Running r;
    r.backend = backend.get();
    shell::Builder builder;
    // As the application's setup step adds it, with the test's install folder.
    options.install_dir = install;
    // The plug-in is made inside the setup step, so an error from app.plugin, such as a rejected
    // configuration, becomes the setup's error.
    builder.setup([options](shell::App& app) -> std::expected<void, std::string> {
        return app.plugin(make_updater_plugin(options));
    });
    auto built = std::move(builder).build(std::move(ctx), std::move(backend));
    if (!built) return std::unexpected(built.error());
    r.app = std::move(*built);
    if (int code = r.app->run(); code != 0) return std::unexpected("exit code " + std::to_string(code));
    return r;
}

TEST(UpdaterPlugin, AnswersAPagesCheckThroughTheBridge) {
    Scratch scratch;
    KeyPair key = make_key_pair();
    std::string package = make_archive({{Entry::file, "varlo-desktop", "new"}});
    std::string feed;
    // The handler captures feed by reference, so it serves the text assigned below. That text
    // needs the server's own address for the package URL. Any other path gets 404.
    LoopbackServer server([&](const HttpRequest& r) {
        return r.path == "/latest.json" ? HttpAnswer(200, feed) : HttpAnswer(404, "");
    });
    // The trusted comment names the file, version and platform exactly as the feed offers them, so
    // the check offers 0.3.0.
    feed = R"({"version":"0.3.0","platforms":{")" + current_target() + R"(":{"url":")" + server.url("/varlo-0.3.0.tar.gz") +
           R"(","signature":")" +
           base::base64_encode(sign(package, key, true, "file:varlo-0.3.0.tar.gz version:0.3.0 platform:" + current_target())) +
           R"("}}})";
    // The feed is the one that the application's variable names in place of the configured one, asked with the
    // application's user agent.
    json::Value settings(json::Object{{"endpoints", json::Array{"https://updates.example.invalid/latest.json"}},
                                      {"pubkey", public_key_setting(key)}});
    ::setenv("SHELL_UPDATER_TEST_ENDPOINT", server.url("/latest.json").c_str(), 1);
    // The plug-in reads the variable during setup, so it is set before run_app and can be removed
    // once run_app returns.
    UpdaterPluginOptions options;
    options.endpoint_variable = "SHELL_UPDATER_TEST_ENDPOINT";
    options.user_agent = "updater-test/1.0";
    auto running = run_app(settings, scratch.root() / "app", options);
    ::unsetenv("SHELL_UPDATER_TEST_ENDPOINT");
    ASSERT_TRUE(running) << running.error();

    // A bridge message with id 1. The answer comes back as a script on the main window that calls
    // settle with that id.
    running->backend->post("main", R"({"id":1,"cmd":"plugin:updater|check","args":{}})");
    std::vector<std::string> scripts;
    // Polls for up to 500 rounds of 10 ms, about five seconds, draining the backend each round
    // until the main window has a script.
    for (int i = 0; i < 500 && scripts.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running->backend->drain();
        scripts = running->backend->at("main").scripts;
    }
    ASSERT_EQ(scripts.size(), 1u);
    // body and date are null because this feed has no notes or publication date, and
    // currentVersion is the context's 0.1.0. The match stops at rid because its value is not
    // fixed.
    EXPECT_NE(scripts[0].find(R"(settle(1,true,{"body":null,"currentVersion":"0.1.0","date":null,"rid":)"), std::string::npos)
        << scripts[0];
    EXPECT_NE(scripts[0].find(R"("version":"0.3.0"})"), std::string::npos) << scripts[0];
    // The check asked for the feed only once and never fetched the package.
    auto asked = server.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/latest.json");
    EXPECT_EQ(asked[0].headers["user-agent"], "updater-test/1.0");
}

// The process ended in the middle of a swap; the application's next start undoes it before the page can ask.
TEST(UpdaterPlugin, TheNextStartUndoesASwapCutShort) {
    Scratch scratch;
    const auto install = scratch.root() / "app", staging = scratch.root() / ".app-update-Q1w2E3";
    write_file(install / "varlo-desktop", "old desktop");
    write_file(install / "varlo", "old engine");
    write_file(staging / "tree" / "varlo-desktop", "new desktop");
    write_file(staging / "tree" / "varlo", "new engine");
    // The swap runs in a child process so it can end abruptly without ending the test process.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int renames = 0;
        // The hook lets every step go on until the second rename. There _exit leaves the install
        // half swapped without running destructors or the test framework's exit handling.
        swap_in(staging, install, [&](std::string_view step, const std::filesystem::path&) {
            if (step == "rename" && ++renames == 2) ::_exit(3);
            return 0;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    // Confirms the install really is disturbed, so the checks below show an undo and not an
    // untouched folder.
    ASSERT_NE(read_file(install / "varlo-desktop") + read_file(install / "varlo"), "old desktopold engine");

    KeyPair key = make_key_pair();
    // No check is posted here. The setup alone must restore the old files and remove the staging
    // folder.
    json::Value settings(json::Object{{"endpoints", json::Array{"http://127.0.0.1:9/latest.json"}}, {"pubkey", public_key_setting(key)}});
    auto running = run_app(settings, install);
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(read_file(install / "varlo-desktop"), "old desktop");
    EXPECT_EQ(read_file(install / "varlo"), "old engine");
    EXPECT_FALSE(std::filesystem::exists(staging));
}

// A pubkey setting that the configuration rejects makes the plug-in's setup fail, and the
// application reports that as exit code 1.
TEST(UpdaterPlugin, ABrokenConfigurationStopsTheSetup) {
    Scratch scratch;
    json::Value settings(json::Object{{"endpoints", json::Array{"http://example.com/latest.json"}}, {"pubkey", "AAAA"}});
    auto running = run_app(settings, scratch.root() / "app");
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), "exit code 1");
}

}  // namespace
}  // namespace shell::plugins::updater
