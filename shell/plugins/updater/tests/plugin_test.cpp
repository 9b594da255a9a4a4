// The plug-in in a running application on the in-memory backend: its setup reads the context, a page's check
// is answered through the bridge, and a broken configuration stops the setup.
#include <gtest/gtest.h>

#include <thread>

#include "fake_backend.hpp"
#include "loopback_server.hpp"
#include "signing.hpp"
#include "varlo_updater/plugin.hpp"

namespace varlo::updater {
namespace {

using namespace varlo::updater::testing;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

class AllowAll : public shell::CommandAuthority {
public:
    std::optional<shell::Grant> resolve(std::string_view, std::string_view, std::string_view, bool) const override {
        return shell::Grant{};
    }
};

struct Running {
    std::unique_ptr<shell::App> app;
    shell::testing::FakeBackend* backend = nullptr;
};

std::expected<Running, std::string> run_app(json::Value updater_settings, const std::filesystem::path& install) {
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
    builder.setup([install](shell::App& app) -> std::expected<void, std::string> {
        UpdaterPluginOptions options;
        options.install_dir = install;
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
    LoopbackServer server([&](const HttpRequest& r) {
        return r.path == "/latest.json" ? HttpAnswer(200, feed) : HttpAnswer(404, "");
    });
    feed = R"({"version":"0.3.0","platforms":{")" + current_target() + R"(":{"url":")" + server.url("/pkg") +
           R"(","signature":")" + base64_encode(sign(package, key)) + R"("}}})";
    json::Value settings(json::Object{{"endpoints", json::Array{server.url("/latest.json")}}, {"pubkey", public_key_setting(key)}});
    auto running = run_app(settings, scratch.path() / "app");
    ASSERT_TRUE(running) << running.error();

    running->backend->post("main", R"({"id":1,"cmd":"plugin:updater|check","args":{}})");
    std::vector<std::string> scripts;
    for (int i = 0; i < 500 && scripts.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running->backend->drain();
        scripts = running->backend->at("main").scripts;
    }
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(R"(settle(1,true,{"body":null,"currentVersion":"0.1.0","date":null,"rid":)"), std::string::npos)
        << scripts[0];
    EXPECT_NE(scripts[0].find(R"("version":"0.3.0"})"), std::string::npos) << scripts[0];
}

TEST(UpdaterPlugin, ABrokenConfigurationStopsTheSetup) {
    Scratch scratch;
    json::Value settings(json::Object{{"endpoints", json::Array{"http://example.com/latest.json"}}, {"pubkey", "AAAA"}});
    auto running = run_app(settings, scratch.path() / "app");
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), "exit code 1");
}

}  // namespace
}  // namespace varlo::updater
