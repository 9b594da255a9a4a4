// The local commands: home folder, the panel and the settings window, the trash, start at login and the colour
// theme, against the shell's in-memory backend and fake services.
#include <gtest/gtest.h>

#include <pwd.h>

#include "app_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "core/plugin_services.hpp"
#include "shell/plugins/store.hpp"
#include "support.hpp"
#ifdef VARLO_GIO_TRASH
#include "shell/plugins/gtk.hpp"
#endif

namespace {

using desktop_test::object;
using desktop_test::run_command;

// Expects the dispatcher to have taken the command, then turns either outcome into one string: the
// answer's JSON text, or "ERR " followed by the failure text. A single EXPECT_EQ can then check
// both the success and the error path.
std::string answer_text(const desktop_test::Dispatched& d) {
    EXPECT_TRUE(d.handled);
    return d.result ? d.result->json() : "ERR " + d.result.error();
}

class LocalCommands : public ::testing::Test {
protected:
    // Registers the fake services in the handle's state before any command runs, so the local
    // commands reach the fake store, trash and start-at-login service.
    void SetUp() override { app.state().manage<varlo::Services>(fakes.services()); }

    desktop_test::Scratch scratch;
    shell::Runtime runtime{2};
    // Declared after scratch and runtime because its initializer reads both, and members are built
    // in declaration order.
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    desktop_test::FakeServices fakes;
};

// A stored value that is not a string (a number, null, an array) reads back as "dark". A string
// given to set_theme is stored as it is and announced by a theme-changed event that carries the
// same value.
TEST_F(LocalCommands, ThemeIsStoredAsGivenAndAnnounced) {
    EXPECT_EQ(answer_text(run_command(app, "get_theme")), "\"dark\"");
    for (json::Value stored : {json::Value(7), json::Value(nullptr), json::Value(json::Array{})}) {
        // Writes straight into the fake store, past set_theme, as a settings file holding a
        // non-string would.
        fakes.stores->store->set("theme", stored);
        EXPECT_EQ(answer_text(run_command(app, "get_theme")), "\"dark\"");
    }
    for (const char* theme : {"light", "teal", ""}) {
        EXPECT_EQ(answer_text(run_command(app, "set_theme", object({{"theme", theme}}))), "null");
        EXPECT_EQ(answer_text(run_command(app, "get_theme")), "\"" + std::string(theme) + "\"");
        // ASSERT, so that back() below is never called on an empty event list.
        ASSERT_FALSE(app.events().empty());
        EXPECT_EQ(app.events().back().first, "theme-changed");
        EXPECT_EQ(app.events().back().second, json::Value(theme));
    }
    // Every store the commands opened must be the settings file; if nothing was opened, the loop
    // checks nothing.
    for (auto& name : fakes.stores->opened) EXPECT_EQ(name, "settings.json");
}

TEST_F(LocalCommands, AStoreThatCannotBeOpenedIsTheAnswerAndNothingIsAnnounced) {
    // From here on every open of the fake store fails, and its text becomes the answer of both
    // commands unchanged.
    fakes.stores->failure = "store is broken";
    EXPECT_EQ(answer_text(run_command(app, "get_theme")), "ERR store is broken");
    EXPECT_EQ(answer_text(run_command(app, "set_theme", object({{"theme", "light"}}))), "ERR store is broken");
    // The failed set_theme neither emits an event nor writes a value.
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(fakes.stores->store->values.empty());
}

// A non-empty HOME is the answer. When HOME is empty or unset, the answer is the home folder of
// the account's password entry.
TEST_F(LocalCommands, HomeFolderFromTheEnvironmentOrTheAccount) {
    struct passwd* pw = ::getpwuid(::getuid());
    // ASSERT, because the fallback cases need the account's entry to compare against.
    ASSERT_NE(pw, nullptr);
    const std::string account = pw->pw_dir;
    struct Case {
        const char* home;   // null: unset
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/home/someone", "\"/home/someone\""},
        {"", json::write(json::Value(account))},
        {nullptr, json::write(json::Value(account))},
        {"/home/b\xff" "d", "\"/home/b\xEF\xBF\xBD" "d\""},
    };
    for (const auto& c : cases) {
        // An overwrite flag of 1 replaces the value set by the previous case.
        if (c.home) ::setenv("HOME", c.home, 1);
        else ::unsetenv("HOME");
        // In the last case the byte that is not valid UTF-8 is not passed through as it is; the
        // answer holds the bytes shown in the expected text.
        EXPECT_EQ(answer_text(run_command(app, "get_home_dir")), c.answer);
    }
}

TEST_F(LocalCommands, TrashAndStartAtLoginAnswerTheServicesTexts) {
    // The spaces, the trailing one included, reach the trash service unchanged: nothing is
    // trimmed.
    EXPECT_EQ(answer_text(run_command(app, "move_to_trash", object({{"path", "/a b/c "}}))), "null");
    EXPECT_EQ(fakes.trash->trashed, std::vector<std::string>{"/a b/c "});
    // The trash's failure text comes back after a "failed to trash: " prefix. The start-at-login
    // failure below comes back with no prefix.
    fakes.trash->failure = "No such file or directory";
    EXPECT_EQ(answer_text(run_command(app, "move_to_trash", object({{"path", "/gone"}}))),
              "ERR failed to trash: No such file or directory");

    EXPECT_EQ(answer_text(run_command(app, "get_autostart_status")), "false");
    EXPECT_EQ(answer_text(run_command(app, "set_autostart", object({{"enabled", true}}))), "null");
    EXPECT_EQ(answer_text(run_command(app, "get_autostart_status")), "true");
    EXPECT_EQ(answer_text(run_command(app, "set_autostart", object({{"enabled", false}}))), "null");
    EXPECT_FALSE(fakes.autostart->enabled);
    // Once the service fails, both setting and reading the status answer its text.
    fakes.autostart->failure = "cannot write entry";
    EXPECT_EQ(answer_text(run_command(app, "set_autostart", object({{"enabled", true}}))), "ERR cannot write entry");
    EXPECT_EQ(answer_text(run_command(app, "get_autostart_status")), "ERR cannot write entry");
}

// Each refused path answers its reason, and the trash service is never called. A leading space
// makes a path relative, and a NUL byte is refused even though the path begins with '/'.
TEST_F(LocalCommands, OnlyAnAbsolutePathReachesTheTrash) {
    // The NUL case gives the length 15 explicitly, so the embedded NUL and the bytes after it stay
    // in the string.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "ERR failed to trash: no path given"},
        {"notes.txt", "ERR failed to trash: not an absolute path: notes.txt"},
        {"./notes.txt", "ERR failed to trash: not an absolute path: ./notes.txt"},
        {"~/notes.txt", "ERR failed to trash: not an absolute path: ~/notes.txt"},
        {" /notes.txt", "ERR failed to trash: not an absolute path:  /notes.txt"},
        {std::string("/home/u/keep\0/x", 15), "ERR failed to trash: the path holds a NUL character"},
    };
    for (const auto& [path, answer] : refused)
        EXPECT_EQ(answer_text(run_command(app, "move_to_trash", object({{"path", path}}))), answer) << path;
    EXPECT_TRUE(fakes.trash->trashed.empty());
}

#ifdef VARLO_GIO_TRASH
// The desktop's own trash (GIO) in a scratch home: a relative path would be read against the working folder.
TEST(GioTrash, ARelativePathTrashesNothingAndAnAbsoluteOneGoesToTheHomeTrash) {
    desktop_test::Scratch scratch;
    shell::Runtime runtime{1};
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    app.state().manage<varlo::Services>(
        varlo::plugin_services(std::make_shared<varlo::AppSlot>(), &shell::gtk::plugins::move_to_trash));
    const auto work = scratch.root() / "work";
    std::filesystem::create_directories(work);
    desktop_test::Scratch::write(work / "notes.txt", "keep me");
    const auto trashed = scratch.data() / "Trash" / "files" / "notes.txt";
    // Saved so that the working folder can be put back at the end. Moving into work makes
    // "notes.txt" name a real file there.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(work);

    // A relative or empty path is refused before the desktop trash is asked: the file stays, and
    // nothing appears in the trash's files folder.
    for (const char* path : {"notes.txt", "./notes.txt", ""}) {
        const auto answer = answer_text(run_command(app, "move_to_trash", object({{"path", path}})));
        EXPECT_TRUE(answer.starts_with("ERR failed to trash: ")) << path << ": " << answer;
        EXPECT_TRUE(std::filesystem::exists(work / "notes.txt")) << path;
        EXPECT_FALSE(std::filesystem::exists(trashed)) << path;
    }
    // An absolute path moves the file into Trash/files under the scratch data folder, with its
    // contents intact.
    EXPECT_EQ(answer_text(run_command(app, "move_to_trash", object({{"path", (work / "notes.txt").string()}}))), "null");
    EXPECT_FALSE(std::filesystem::exists(work / "notes.txt"));
    EXPECT_EQ(desktop_test::Scratch::read(trashed), "keep me");
    const auto gone = answer_text(run_command(app, "move_to_trash", object({{"path", (work / "gone.txt").string()}})));
    // The prefix "ERR failed to trash: " is 21 characters, so a size above 21 requires a reason
    // after it.
    EXPECT_TRUE(gone.starts_with("ERR failed to trash: ") && gone.size() > 21) << gone;
    std::filesystem::current_path(before);
}
#endif

TEST(PluginServices, ThemeLivesInTheStoresSettingsFile) {
    desktop_test::Scratch scratch;
    shell::Runtime runtime{1};
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
    // The adapters share this slot, so setting slot->app later is seen by them without building
    // new services.
    auto slot = std::make_shared<varlo::AppSlot>();
    std::vector<std::string> trashed;
    app.state().manage<varlo::Services>(varlo::plugin_services(slot, [&](const std::string& p) -> std::expected<void, std::string> {
        trashed.push_back(p);
        return {};
    }));
    // Before the application runs there is no store to open.
    EXPECT_EQ(answer_text(run_command(app, "get_theme")), "ERR settings store not available");
    slot->app = &app;
    const auto folder = scratch.data() / "com.ostrel.varlo";
    // Registers the store plug-in rooted at this folder; settings.json is opened inside it.
    app.state().manage<shell::plugins::Stores>(folder);
    EXPECT_EQ(answer_text(run_command(app, "get_theme")), "\"dark\"");
    EXPECT_EQ(answer_text(run_command(app, "set_theme", object({{"theme", "light"}}))), "null");
    EXPECT_EQ(answer_text(run_command(app, "get_theme")), "\"light\"");
    // Writes the stores to disk; the file read below holds the theme only after this.
    ASSERT_TRUE(app.state().try_get<shell::plugins::Stores>()->save_all());
    auto file = json::parse_value(desktop_test::Scratch::read(folder / "settings.json"));
    ASSERT_TRUE(file);
    // A missing key compares as a default json::Value, so the check fails instead of dereferencing
    // null.
    EXPECT_EQ(file->find("theme") ? *file->find("theme") : json::Value(), json::Value("light"));
    EXPECT_EQ(answer_text(run_command(app, "move_to_trash", object({{"path", "/x"}}))), "null");
    EXPECT_EQ(trashed, std::vector<std::string>{"/x"});
    // No start-at-login plug-in is registered, so the adapter answers its "not available" text.
    EXPECT_EQ(answer_text(run_command(app, "get_autostart_status")), "ERR start at login not available");
}

// Without a panel, hide_overlay hides the plain "main" window. After convert it hides the panel,
// and a second call on an already hidden panel still answers null.
TEST(LocalWindowCommands, HideOverlayHidesThePanelOrElseTheWindow) {
    desktop_test::Scratch scratch;
    desktop_test::RunningApp running({"main", "settings"},
                                     [](shell::Builder& b) { b.manage<varlo::PanelRegistry>(); });
    auto& app = *running.app;
    // Without a panel the plain window is hidden.
    ASSERT_TRUE(app.window("main")->show());
    EXPECT_EQ(answer_text(run_command(app, "hide_overlay")), "null");
    EXPECT_FALSE(running.win("main").visible);
    // With the panel, the panel hides; hiding a hidden panel changes nothing.
    ASSERT_TRUE(app.state<varlo::PanelRegistry>()->convert(app, "main"));
    ASSERT_TRUE(app.window("main")->show());
    EXPECT_EQ(answer_text(run_command(app, "hide_overlay")), "null");
    EXPECT_FALSE(running.win("main").visible);
    EXPECT_EQ(answer_text(run_command(app, "hide_overlay")), "null");
    EXPECT_FALSE(running.win("main").visible);
}

// A repeated open_settings shows and focuses the window again. In an application with neither a
// settings window nor a panel, both commands still answer null instead of failing.
TEST(LocalWindowCommands, OpenSettingsShowsAndFocusesAndMissingWindowsAreNoFailure) {
    desktop_test::Scratch scratch;
    desktop_test::RunningApp running;
    auto& app = *running.app;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answer_text(run_command(app, "open_settings")), "null");
        EXPECT_TRUE(running.win("settings").visible);
        EXPECT_TRUE(running.win("settings").focused);
    }
    desktop_test::RunningApp bare({"other"});
    EXPECT_EQ(answer_text(run_command(*bare.app, "open_settings")), "null");
    EXPECT_EQ(answer_text(run_command(*bare.app, "hide_overlay")), "null");
}

}  // namespace
