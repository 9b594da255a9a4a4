// The plug-ins as pages reach them: set-up from the application context (the store's data folder, the
// start-at-login entry of the own executable), answers and failures through the bridge, and the native
// services found in the managed state.
#include <gtest/gtest.h>

#include "bridge_harness.hpp"
#include "json/reader.hpp"
#include "scratch.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/store.hpp"

namespace shell::plugins {
namespace {

using testing::BridgeApp;

TEST(PluginsThroughTheBridge, StoreLivesInTheAppDataFolder) {
    test_support::Scratch s;
    // The store's folder is the user data folder plus the application identifier, here under the
    // scratch home.
    std::filesystem::path file = s.root() / "home/.local/share/com.ostrel.varlo/settings.json";
    {
        std::vector<Plugin> plugins;
        plugins.push_back(make_store_plugin());
        BridgeApp bridge(std::move(plugins));
        // Loading answers the new resource id, 1, which the later calls pass as "rid".
        EXPECT_EQ(bridge.call("plugin:store|load", json::Object{{"path", "settings.json"}}), BridgeApp::ok(1, "1") + ";");
        EXPECT_EQ(bridge.call("plugin:store|set", json::Object{{"rid", 1}, {"key", "theme"}, {"value", "light"}}),
                  BridgeApp::ok(2, "null") + ";");
        // The desktop core reads the same store natively.
        Stores* native = stores(bridge.app());
        ASSERT_TRUE(native);
        EXPECT_EQ(*native->get("settings.json", "theme"), json::Value("light"));
        EXPECT_EQ(bridge.call("plugin:store|get", json::Object{{"rid", 1}, {"key", "theme"}}),
                  BridgeApp::ok(3, R"({"exists":true,"value":"light"})") + ";");
        EXPECT_EQ(bridge.call("plugin:store|get", json::Object{{"rid", 1}, {"key", "none"}}),
                  BridgeApp::ok(4, R"({"exists":false,"value":null})") + ";");
        // A store path that climbs out of the data folder is refused through the bridge.
        EXPECT_TRUE(bridge.call("plugin:store|load", json::Object{{"path", "../escape.json"}}).starts_with("settle(5,false,"));
        // This value is set natively and not yet on disk; it reaches the file only when the block
        // ends and the app is destroyed.
        ASSERT_TRUE(native->set("settings.json", "other", 1));
    }
    // Closing the application writes what the delayed write had not yet written.
    EXPECT_EQ(*json::parse_value(test_support::Scratch::read(file)), json::Value(json::Object{{"other", 1}, {"theme", "light"}}));
}

TEST(PluginsThroughTheBridge, AutostartEntryForTheOwnExecutable) {
    test_support::Scratch s;
    std::vector<Plugin> plugins;
    plugins.push_back(make_autostart_plugin());
    BridgeApp bridge(std::move(plugins));
    EXPECT_EQ(bridge.call("plugin:autostart|is_enabled", json::Object{}), BridgeApp::ok(1, "false") + ";");
    EXPECT_EQ(bridge.call("plugin:autostart|enable", json::Object{}), BridgeApp::ok(2, "null") + ";");
    EXPECT_EQ(bridge.call("plugin:autostart|is_enabled", json::Object{}), BridgeApp::ok(3, "true") + ";");
    auto text = test_support::Scratch::read(s.root() / "home/.config/autostart/com.ostrel.varlo.desktop");
    // The Exec line must name this test binary quoted, as resolved by own_executable.
    EXPECT_NE(text.find("Exec=\"" + own_executable()->string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=varlo\n"), std::string::npos);
    Autostart* native = autostart(bridge.app());
    ASSERT_TRUE(native);
    // Disabling natively is seen by the page, so both sides share one Autostart.
    ASSERT_TRUE(native->disable());
    EXPECT_EQ(bridge.call("plugin:autostart|is_enabled", json::Object{}), BridgeApp::ok(4, "false") + ";");
}

// Records each request instead of launching anything; reveal notes only its first path.
class RecordingLauncher : public Launcher {
public:
    std::vector<std::string> log;
    std::expected<void, std::string> open_path(const std::string& p) override { return note("path " + p); }
    std::expected<void, std::string> open_url(const std::string& u) override { return note("url " + u); }
    std::expected<void, std::string> reveal(const std::vector<std::string>& ps) override { return note("reveal " + ps.at(0)); }

private:
    std::expected<void, std::string> note(std::string s) {
        log.push_back(std::move(s));
        return {};
    }
};

TEST(PluginsThroughTheBridge, OpenerHandsOnlyCheckedThingsToTheDesktop) {
    test_support::Scratch s;
    auto file = s.write("home/a.pdf", "%PDF");
    auto launcher = std::make_shared<RecordingLauncher>();
    std::vector<Plugin> plugins;
    plugins.push_back(make_opener_plugin(launcher));
    plugins.push_back(make_shell_plugin(launcher));
    Grant g;
    // The command scope allows every path. The global scope allows only https and mailto URL
    // patterns, and url_patterns_of gathers both scopes.
    g.command_scope = Scope{{json::Object{{"path", "/**"}}}, {}};
    g.global_scope = Scope{{json::Object{{"url", "https://*"}}, json::Object{{"url", "mailto:*"}}}, {}};
    // The plug-in's own config is looked up under its name, "opener", in the application's plug-in
    // settings.
    BridgeApp bridge(std::move(plugins), g, json::Object{{"opener", json::Object{{"requireLiteralLeadingDot", false}}}});
    EXPECT_EQ(bridge.call("plugin:opener|open_path", json::Object{{"path", file.string()}}), BridgeApp::ok(1, "null") + ";");
    EXPECT_EQ(bridge.call("plugin:opener|reveal_item_in_dir", json::Object{{"paths", json::Array{file.string()}}}),
              BridgeApp::ok(2, "null") + ";");
    EXPECT_EQ(bridge.call("plugin:opener|open_url", json::Object{{"url", "https://example.org/"}}), BridgeApp::ok(3, "null") + ";");
    // A file: URL matches neither allowed URL pattern, so it is refused before reaching the
    // launcher.
    EXPECT_TRUE(bridge.call("plugin:opener|open_url", json::Object{{"url", "file:///etc/passwd"}}).starts_with("settle(4,false,"));
    EXPECT_TRUE(bridge.call("plugin:shell|open", json::Object{{"path", "tel:+1"}}).starts_with("settle(5,false,"));
    // Running a sidecar program through the shell plug-in is refused even with these grants.
    EXPECT_TRUE(bridge.call("plugin:shell|execute", json::Object{{"program", "binaries/varlo"}, {"args", json::Array{"doctor"}},
                                                                  {"options", json::Object{{"sidecar", true}}}})
                    .starts_with("settle(6,false,"));
    // Only the three allowed requests reach the launcher, in call order; every refused call left
    // no trace.
    EXPECT_EQ(launcher->log, (std::vector<std::string>{"path " + file.string(), "reveal " + file.string(), "url https://example.org/"}));
}

TEST(PluginsThroughTheBridge, PageShortcutsAnswerAndReachTheirWindow) {
    class Grabber : public KeyGrabber {
    public:
        // Every grab succeeds, so registration never fails on the desktop side.
        std::expected<void, HotKeyRefusal> grab(const HotKey&) override { return {}; }
        void ungrab(const HotKey&) override {}
        void set_listener(HotKeyHandler) override {}
    };
    std::vector<Plugin> plugins;
    ShellHandle* handled_by = nullptr;
    plugins.push_back(make_global_shortcut_plugin(
        []() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> { return std::make_unique<Grabber>(); },
        [&](ShellHandle& h, const HotKey&, HotKeyState) { handled_by = &h; }));
    BridgeApp bridge(std::move(plugins));
    GlobalShortcuts* native = global_shortcuts(bridge.app());
    ASSERT_TRUE(native);
    // The desktop hot key, registered natively, reaches the application's handler with the application.
    ASSERT_TRUE(native->register_shortcut(*hot_key_from_code(0x2200, 24)));
    native->dispatch(*hot_key_from_code(0x2200, 24), HotKeyState::pressed);
    EXPECT_EQ(handled_by, &bridge.app());
    // The page sees a shortcut registered natively, so both sides use one registry.
    EXPECT_EQ(bridge.call("plugin:global-shortcut|is_registered", json::Object{{"shortcut", "Super+Shift+F"}}),
              BridgeApp::ok(1, "true") + ";");
    // Registering a shortcut that is already registered is refused with a message naming it.
    EXPECT_TRUE(bridge.call("plugin:global-shortcut|register", json::Object{{"shortcuts", json::Array{"Super+Shift+F"}}})
                    .starts_with(R"(settle(2,false,"shortcut Super+Shift+F is already registered"))"));
    EXPECT_EQ(bridge.call("plugin:global-shortcut|register", json::Object{{"shortcuts", json::Array{"Alt+F2"}}}),
              BridgeApp::ok(3, "null") + ";");
    native->dispatch(*parse_hot_key("Alt+F2"), HotKeyState::pressed);
    // Draining flushes the emitted event into the window's script list before it is read.
    bridge.backend().drain();
    auto& scripts = bridge.backend().at("main").scripts;
    EXPECT_NE(scripts.back().find(R"(emit("global-shortcut",{"shortcut":"Alt+F2","state":"Pressed"}))"), std::string::npos)
        << scripts.back();
}

}  // namespace
}  // namespace shell::plugins
