// The setup step and the handlers on the shell's in-memory backend with fake tray and hot-key facilities: the
// panel's traits, the hot key, the tray menu, toggling and showing the panel, the settings window's close, quit.
#include <gtest/gtest.h>

#include <condition_variable>

#include "app_support.hpp"
#include "core/handlers.hpp"
#include "core/plugin_services.hpp"
#include "core/setup.hpp"
#include "support.hpp"

namespace {

using shell::WindowFlag;

// Drives the real setup step and handlers inside a running application on the in-memory backend,
// with two fakes standing in for the hot-key and tray facilities so that each test can read what
// setup registered and built, or make either facility fail. A fixture test calls start, which
// makes fresh fakes, lets a subclass's configure set their failure fields, then builds the
// application with the fakes as its Platform and runs setup_app on it. The tests then press hot
// keys, click the tray icon or pick menu items through the callbacks setup put in the spec, and
// read the windows' visibility, focus and flags. When setup got as far as the background daemon,
// TearDown stops it and waits for its last log line, since that log callback points into the
// fixture.
class FakeHotKeys : public shell::HotKeyService {
public:
    void set_handler(Handler h) override { handler = std::move(h); }
    void set_refusal_handler(shell::HotKeyRefusalHandler h) override { refused = std::move(h); }
    shell::HotKeyRefusalHandler refused;
    // A non-empty refusal text makes every registration fail with the set reason and leaves
    // registered untouched, so registered.size() counts only the keys that were accepted.
    std::expected<void, shell::HotKeyRefusal> register_hotkey(const shell::HotKey& key) override {
        if (!refusal.empty()) return std::unexpected(shell::HotKeyRefusal{reason, refusal});
        registered.push_back(key);
        return {};
    }
    Handler handler;
    std::vector<shell::HotKey> registered;
    std::string refusal;
    // Refused by default, the one reason that makes setup_app end with the refusal's text instead
    // of running without the hot key.
    shell::HotKeyRefusal::Reason reason = shell::HotKeyRefusal::Reason::refused;
};

class FakeTray : public shell::TrayService {
public:
    // A failure text makes creation fail before the spec is kept, so an empty spec also shows that
    // no icon was built; otherwise the spec is kept and its callbacks are what the tests call.
    std::expected<std::unique_ptr<shell::TrayIcon>, std::string> create(shell::TrayIconSpec s) override {
        if (!failure.empty()) return std::unexpected(failure);
        spec = std::move(s);
        return std::make_unique<shell::TrayIcon>();
    }
    std::optional<shell::TrayIconSpec> spec;
    std::string failure;
};

// The setup step run by the application's start on the in-memory backend; the background thread is stopped
// and waited for when the test ends.
class Setup : public ::testing::Test {
protected:
    void start(std::vector<std::string> labels = {"main", "settings"}) {
        // The fakes are made before configure so that subclasses can set their fields, and anew on
        // every start, so nothing is carried over from an earlier run.
        hotkeys = std::make_shared<FakeHotKeys>();
        tray = std::make_shared<FakeTray>();
        configure();
        running = std::make_unique<desktop_test::RunningApp>(labels, [this](shell::Builder& b) {
            b.manage<varlo::PanelRegistry>();
            varlo::Platform p;
            p.hotkeys = hotkeys;
            p.tray = tray;
            // Runs on the daemon's thread: the flag and the notify are under the mutex so that
            // TearDown's wait sees the shutdown line and does not miss the wake-up.
            p.daemon.log = [this](const std::string& line) {
                std::lock_guard lock(mutex);
                if (line == "[daemon] shutdown requested, exiting") daemon_done = true;
                cv.notify_all();
            };
            // A short step keeps the daemon's loop checking its stop flag often, so TearDown's
            // wait stays short.
            p.daemon.step = std::chrono::milliseconds(5);
            // Setting stop is how tests tell that setup reached start_daemon; an empty flag means
            // setup ended before it.
            p.keep_daemon = [this](varlo::ShutdownFlag f) { stop = std::move(f); };
            b.manage<varlo::Platform>(std::move(p));
            b.on_window_event([](shell::Window& w, shell::WindowEvent& e) { varlo::on_settings_window_event(w, e); });
            b.setup([this](shell::App& app) {
                // A 1x1 icon with non-empty RGBA bytes is enough for setup_app to build the tray;
                // with_icon false passes null, which skips the tray.
                shell::Icon icon{1, 1, {1, 2, 3, 4}};
                setup_result = varlo::setup_app(app, with_icon ? &icon : nullptr,
                                                [](shell::Plugin) -> std::expected<void, std::string> { return {}; });
                return setup_result;
            });
        });
    }
    // With no stop flag the daemon was never started and there is nothing to wait for; otherwise
    // the wait keeps the fixture, which the log callback uses, alive until the daemon has said it
    // is exiting.
    void TearDown() override {
        if (!stop) return;
        stop->store(true);
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return daemon_done; });
    }
    virtual void configure() {}
    shell::App& app() { return *running->app; }
    bool visible(const char* label) { return running->win(label).visible; }
    void press(shell::HotKey key, shell::HotKeyState state = shell::HotKeyState::pressed) {
        // Goes through the same handler, with the same captured key, that build_app gives the
        // hot-key facility, so these presses take the path of a real one.
        varlo::handle_global_shortcut(app(), varlo::main_hot_key(), key, state);
    }

    desktop_test::Scratch scratch;
    std::shared_ptr<FakeHotKeys> hotkeys;
    std::shared_ptr<FakeTray> tray;
    std::unique_ptr<desktop_test::RunningApp> running;
    std::expected<void, std::string> setup_result;
    bool with_icon = true;
    varlo::ShutdownFlag stop;
    std::mutex mutex;
    std::condition_variable cv;
    bool daemon_done = false;
};

TEST_F(Setup, MakesTheFloatingPanelRegistersTheHotKeyAndBuildsTheTray) {
    start();
    ASSERT_TRUE(setup_result) << setup_result.error();
    auto& flags = running->win("main").flags;
    EXPECT_TRUE(flags[WindowFlag::always_on_top]);
    EXPECT_FALSE(flags[WindowFlag::decorations]);
    EXPECT_FALSE(flags[WindowFlag::resizable]);
    EXPECT_TRUE(flags[WindowFlag::visible_on_all_workspaces]);
    EXPECT_TRUE(flags[WindowFlag::skip_taskbar]);
    auto panel = varlo::find_panel(app(), "main");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->level(), 4);
    EXPECT_EQ(panel->style_mask(), 0x80u);
    EXPECT_EQ(panel->collection_behavior(), 0x101u);
    EXPECT_FALSE(panel->hides_on_deactivate());
    // The settings window gets none of the panel's flags: only "main" is made the panel.
    EXPECT_TRUE(running->win("settings").flags.empty());

    ASSERT_EQ(hotkeys->registered.size(), 1u);
    // Command+Shift+F in the code form: modifier bits 0x2200, the physical key F (code 24), and the identifier
    // derived from the two.
    EXPECT_EQ(hotkeys->registered[0].modifiers, 0x2200u);
    EXPECT_EQ(hotkeys->registered[0].key_code(), 24u);
    EXPECT_EQ(hotkeys->registered[0].id(), (0x2200u << 16) | 24u);

    ASSERT_TRUE(tray->spec);
    EXPECT_EQ(tray->spec->id, "main-tray");
    EXPECT_FALSE(tray->spec->menu_on_left_click);
    EXPECT_TRUE(tray->spec->icon_as_template);
    std::vector<std::string> menu;
    for (auto& item : tray->spec->menu) menu.push_back(item.separator ? "-" : item.id + ":" + item.text);
    EXPECT_EQ(menu, (std::vector<std::string>{"show:Show varlo", "settings:Settings...", "-", "quit:Quit"}));
    // The daemon was started and its stop handle given to keep_daemon.
    EXPECT_TRUE(stop);
}

TEST_F(Setup, HotKeyAndTrayClickToggleThePanel) {
    start();
    const auto key = varlo::main_hot_key();
    press(key);
    EXPECT_TRUE(visible("main"));
    EXPECT_TRUE(running->win("main").focused);
    // Only a press toggles; a release leaves the panel as it is.
    press(key, shell::HotKeyState::released);
    EXPECT_TRUE(visible("main"));
    press(key);
    EXPECT_FALSE(visible("main"));
    // Any field that differs is another hot key.
    for (auto other : {shell::HotKey{key.modifiers, "G"}, shell::HotKey{key.modifiers | shell::kModAlt, key.key},
                       shell::HotKey{shell::kModShift, key.key}}) {
        press(other);
        EXPECT_FALSE(visible("main"));
    }

    using E = shell::TrayIconEvent;
    const std::vector<std::pair<E, bool>> clicks = {
        {E{E::Kind::click, shell::MouseButton::left, shell::MouseButtonState::down}, false},
        {E{E::Kind::click, shell::MouseButton::right, shell::MouseButtonState::up}, false},
        {E{E::Kind::double_click, shell::MouseButton::left, shell::MouseButtonState::up}, false},
        {E{E::Kind::enter, shell::MouseButton::left, shell::MouseButtonState::up}, false},
        {E{E::Kind::click, shell::MouseButton::left, shell::MouseButtonState::up}, true},
    };
    // The cases run in order on one panel, so each one is checked against the visibility the one
    // before left; only a left click with the button up toggles.
    for (auto& [event, toggles] : clicks) {
        bool before = visible("main");
        tray->spec->on_icon_event(event);
        EXPECT_EQ(visible("main"), toggles ? !before : before);
    }
}

TEST_F(Setup, TheShortcutPluginsHandlerTogglesOnCommandShiftFOnly) {
    start();
    using shell::HotKeyState;
    auto ours = shell::hot_key_from_code(0x2200, 24);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->text(), "Super+Shift+F");
    // The plug-in's handler gets a HotKey built from the code form rather than from main_hot_key,
    // and still matches it.
    varlo::handle_plugin_shortcut(app(), *ours, HotKeyState::pressed);
    EXPECT_TRUE(visible("main"));
    varlo::handle_plugin_shortcut(app(), *ours, HotKeyState::released);
    EXPECT_TRUE(visible("main"));
    // A hot key other than the captured one is ignored, so the panel stays shown.
    varlo::handle_plugin_shortcut(app(), *shell::parse_hot_key("Super+Shift+G"), HotKeyState::pressed);
    EXPECT_TRUE(visible("main"));
    varlo::handle_plugin_shortcut(app(), *ours, HotKeyState::pressed);
    EXPECT_FALSE(visible("main"));
}

TEST_F(Setup, MenuShowsThePanelOrTheSettingsAndLosingTheFocusHides) {
    start();
    tray->spec->on_menu_event("show");
    EXPECT_TRUE(visible("main"));
    tray->spec->on_menu_event("show");   // shown and focused again, never toggled
    EXPECT_TRUE(visible("main"));
    EXPECT_TRUE(running->win("main").focused);
    tray->spec->on_menu_event("unknown");
    EXPECT_TRUE(visible("main"));

    // The panel's loss of the focus goes to its delegate, which hides it.
    shell::WindowEvent blur(shell::WindowEventKind::blurred);
    auto main_window = *app().window("main");
    // A blur goes to the panel's delegate, whose resign_key handler, set by make_panel, hides the
    // panel.
    varlo::on_panel_window_event(app(), main_window, blur);
    EXPECT_FALSE(visible("main"));

    tray->spec->on_menu_event("settings");
    EXPECT_TRUE(visible("settings"));
    EXPECT_TRUE(running->win("settings").focused);
}

TEST_F(Setup, ClosingTheSettingsWindowHidesItAndOtherWindowsClose) {
    start({"main", "settings", "other"});
    tray->spec->on_menu_event("settings");
    // drain runs the backend's queued events, which is where the close request reaches
    // on_settings_window_event.
    ASSERT_TRUE(app().window("settings")->close());
    running->backend->drain();
    // The settings window is hidden, not destroyed, so the tray's Settings item can show it again;
    // any other window closes for good.
    ASSERT_TRUE(app().window("settings"));
    EXPECT_FALSE(visible("settings"));
    tray->spec->on_menu_event("settings");
    EXPECT_TRUE(visible("settings"));
    ASSERT_TRUE(app().window("other")->close());
    running->backend->drain();
    EXPECT_FALSE(app().window("other"));
}

TEST_F(Setup, WithoutAMainWindowEverythingButThePanelWorks) {
    start({"settings"});
    ASSERT_TRUE(setup_result);
    // make_panel gave up on its own, so setup still succeeded and built the tray and the hot key.
    EXPECT_FALSE(varlo::find_panel(app(), "main"));
    press(varlo::main_hot_key());
    tray->spec->on_menu_event("show");
    tray->spec->on_menu_event("settings");
    EXPECT_TRUE(visible("settings"));
    EXPECT_EQ(hotkeys->registered.size(), 1u);
}

class RefusedHotKey : public Setup {
    void configure() override { hotkeys->refusal = "the hot key is already taken by another program"; }
};

// A refused registration ends setup before the tray and the daemon, so no spec is kept and stop
// stays empty.
TEST_F(RefusedHotKey, EndsTheSetupWithTheFacilitysText) {
    start();
    ASSERT_FALSE(setup_result);
    EXPECT_EQ(setup_result.error(), "the hot key is already taken by another program");
    EXPECT_FALSE(tray->spec);
    EXPECT_FALSE(stop);
}

// A hot key that another program holds, or a desktop without global hot keys: the application runs on with its
// tray, says so once, and the settings window is told.
class TakenHotKey : public Setup {
    void configure() override {
        hotkeys->refusal = "hot key Super+Shift+F is already taken by another application";
        hotkeys->reason = shell::HotKeyRefusal::Reason::taken;
    }
};

TEST_F(TakenHotKey, LeavesTheApplicationRunningWithTheTray) {
    ::testing::internal::CaptureStderr();
    start();
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(setup_result) << setup_result.error();
    EXPECT_TRUE(tray->spec);
    EXPECT_TRUE(stop);
    const std::string line = "[lib] running without the global hot key: hot key Super+Shift+F is already taken by "
                             "another application; the tray icon opens the panel\n";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    // Searching again from just after the first match finds nothing, so the line was said exactly
    // once.
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    auto status = desktop_test::run_command(app(), "get_hotkey_status");
    ASSERT_TRUE(status.result) << status.result.error();
    EXPECT_EQ(status.result->json(), "\"taken\"");
    tray->spec->on_menu_event("show");
    EXPECT_TRUE(visible("main"));
    // Without a tray as well, the hot key is not offered as the way in.
    ASSERT_TRUE(tray->spec->on_no_host);
    ::testing::internal::CaptureStderr();
    // The hot key's state is taken, not active, so the message does not offer Super+Shift+F as the
    // way to open the panel.
    tray->spec->on_no_host();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[lib] no tray host found, so there is no tray icon\n");
}

TEST_F(Setup, TellsTheSettingsWindowThatTheHotKeyIsLive) {
    start();
    auto status = desktop_test::run_command(app(), "get_hotkey_status");
    ASSERT_TRUE(status.result) << status.result.error();
    // With registration accepted and no refusal, the status stays active.
    EXPECT_EQ(status.result->json(), "\"active\"");
}

// The desktop refuses the hot key after its registration answered: the application runs on, says so once, and
// the settings window shows it, as for a refusal at once.
TEST_F(Setup, ALateRefusalOfTheHotKeyIsSaidAndShownAsAnImmediateOne) {
    using Reason = shell::HotKeyRefusal::Reason;
    start();
    ASSERT_TRUE(setup_result) << setup_result.error();
    ASSERT_TRUE(hotkeys->refused);
    // Each case changes what the one before left.
    for (auto [reason, shown] : {std::pair{Reason::unavailable, "\"unavailable\""}, {Reason::taken, "\"taken\""},
                                 {Reason::refused, "\"unavailable\""}}) {
        ::testing::internal::CaptureStderr();
        // Calls the refusal handler that setup installed, as the facility would once the desktop
        // settles its binding; only taken maps to taken, so a late refused shows as unavailable.
        hotkeys->refused(varlo::main_hot_key(), shell::HotKeyRefusal{reason, "the desktop said no"});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[lib] running without the global hot key: the desktop said no; the tray icon opens the panel\n");
        auto status = desktop_test::run_command(app(), "get_hotkey_status");
        ASSERT_TRUE(status.result) << status.result.error();
        EXPECT_EQ(status.result->json(), shown);
        // The settings window's page, loaded long ago, is told.
        auto& scripts = running->win("settings").scripts;
        // Clearing first leaves only the scripts that this refusal's emit queued, which drain then
        // runs into the page.
        scripts.clear();
        running->backend->drain();
        std::vector<std::string> told;
        for (auto& script : scripts)
            if (script.find("\"hotkey-status\"") != std::string::npos) told.push_back(script);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(std::string("\"hotkey-status\",") + shown), std::string::npos) << told[0];
    }
}

class BrokenTray : public Setup {
    // A tray that fails to build is logged and skipped: setup still succeeds and the daemon still
    // starts.
    void configure() override { tray->failure = "no session bus"; }
};

TEST_F(BrokenTray, LeavesTheApplicationRunningWithoutATray) {
    start();
    ASSERT_TRUE(setup_result);
    EXPECT_FALSE(tray->spec);
    EXPECT_TRUE(stop);
}

class RecordingExit : public desktop_test::RecordingHandle {
public:
    using RecordingHandle::RecordingHandle;
    // Records exit codes instead of ending the process, so the test can count the quits.
    void exit(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};

TEST(TrayMenu, QuitEndsTheApplicationWithCodeZero) {
    desktop_test::Scratch scratch;
    shell::Runtime runtime{1};
    RecordingExit app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    // Menu ids are matched exactly: "Quit" is the item's text, not its id, and does nothing, so
    // only the second call exits.
    varlo::handle_tray_menu_event(app, "Quit");
    varlo::handle_tray_menu_event(app, "quit");
    EXPECT_EQ(app.codes, std::vector<int>{0});
}

TEST(PanelDelegate, AHandlerThatReplacesItsOwnSlotStaysInIt) {
    varlo::PanelEventHandler handler;
    int original = 0, replacement = 0;
    // The handler replaces its own slot while it is running.
    handler.set(varlo::PanelEventHandler::resign_key, [&] {
        ++original;
        handler.set(varlo::PanelEventHandler::resign_key, [&] { ++replacement; });
    });
    handler.call(varlo::PanelEventHandler::resign_key);
    handler.call(varlo::PanelEventHandler::resign_key);
    // The slot still holds the original after both calls, so a set made from inside the slot's own
    // call does not take.
    EXPECT_EQ(original, 2);
    EXPECT_EQ(replacement, 0);
    // Empty slots do nothing.
    handler.call(varlo::PanelEventHandler::mouse_moved);
}

}  // namespace
