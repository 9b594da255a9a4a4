// An application on the in-memory backend with one window "main" and an authority that grants the listed
// plug-ins (with a given grant), for driving plug-ins the way a page does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "fake_backend.hpp"
#include "json/writer.hpp"
#include "shell/app.hpp"

namespace shell::plugins::testing {

// Answers only local callers. "resources" is always granted with an empty grant, so pages can
// close their handles. Every listed plug-in gets the same grant; the unnamed command and window
// arguments are ignored.
class GrantPlugins : public CommandAuthority {
public:
    GrantPlugins(std::set<std::string> plugins, Grant grant) : plugins_(std::move(plugins)), grant_(std::move(grant)) {}
    std::optional<Grant> resolve(std::string_view plugin, std::string_view, std::string_view, bool local) const override {
        if (!local) return std::nullopt;
        if (plugin == "resources") return Grant{};
        if (!plugins_.contains(std::string(plugin))) return std::nullopt;
        return grant_;
    }

private:
    std::set<std::string> plugins_;
    Grant grant_;
};

class BridgeApp {
public:
    BridgeApp(std::vector<Plugin> plugins, Grant grant = {}, json::Value plugin_config = json::Object{}) {
        AppContext ctx;
        ctx.identifier = "com.ostrel.varlo";
        ctx.product_name = "varlo";
        WindowConfig w;
        w.label = "main";
        w.page = "index.html";
        ctx.windows = {w};
        std::set<std::string> names;
        // Names are collected before the plug-ins are moved into the builder below; after the move
        // they could not be read.
        for (auto& p : plugins) names.insert(p.name);
        ctx.authority = std::make_shared<GrantPlugins>(names, std::move(grant));
        ctx.plugins = std::move(plugin_config);
        Builder builder;
        for (auto& p : plugins) EXPECT_TRUE(builder.plugin(std::move(p)));
        auto backend = std::make_unique<shell::testing::FakeBackend>();
        // The raw pointer is taken before ownership moves into the app, so tests can still drive
        // the backend.
        fake_ = backend.get();
        auto app = std::move(builder).build(std::move(ctx), std::move(backend));
        EXPECT_TRUE(app);
        // If the build fails, the EXPECT above marks the test failed and app_ stays empty.
        if (!app) return;
        app_ = std::move(*app);
        app_->run();
    }

    App& app() { return *app_; }
    shell::testing::FakeBackend& backend() { return *fake_; }

    // Posts a call as the page of "main" and waits for its settle script; answers may come from worker threads.
    std::string call(std::string cmd, json::Value args) {
        // Ids count from 1 for each BridgeApp, which is why tests expect settle(1,...) for their
        // first call.
        int id = ++next_id_;
        json::Value msg = json::Object{{"id", id}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
        fake_->post("main", json::write(msg));
        std::string want = "settle(" + std::to_string(id) + ",";
        // Polls up to 1000 times with 5 ms sleeps, about five seconds, draining the backend each
        // time so answers queued from worker threads reach the window's scripts.
        for (int i = 0; i < 1000; ++i) {
            fake_->drain();
            for (auto& sc : fake_->at("main").scripts)
                if (sc.find(want) != std::string::npos) return sc.substr(sc.find(want));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // This text matches no expected answer, so a call that never settles fails its comparison.
        return "no answer";
    }
    static std::string ok(int id, const std::string& value) { return "settle(" + std::to_string(id) + ",true," + value + ")"; }

private:
    std::unique_ptr<App> app_;
    shell::testing::FakeBackend* fake_ = nullptr;
    int next_id_ = 0;
};

}  // namespace shell::plugins::testing
