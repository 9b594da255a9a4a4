// Reaching the real program and its settings window as a person does: the settings page scrolls with the mouse
// wheel (buttons 4 and 5 through the X server) in the web views' own painting mode, whenever it is shown; on a
// desktop without a tray the program says once how the panel opens; the folder dialog of the settings window is
// named, belongs to that window and starts in the home folder.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "scratch.hpp"
#include "tray_watcher.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
using shell::testing::TrayWatcher;
namespace fs = std::filesystem;

// The settings page as the program shows it, read through the accessibility tree.
struct SettingsWindow {
    SettingsWindow(Desktop& d, Desk& desk, Running& r) : d(d), desk(desk), r(r), page(r.app.pid(), "varlo Settings") {}

    // Opened from the tray menu, its sections drawn.
    bool open() {
        d.tray_menu(r.app.pid(), 2);
        if (!eventually([&] { return desk.viewable(desk.window_named("varlo Settings")); })) return false;
        window = desk.window_named("varlo Settings");
        return eventually([&] { return top_of("About").has_value(); });
    }

    // Where the heading with this text lies on the screen (its middle), while the page shows it.
    std::optional<int> top_of(const std::string& heading) const {
        Node h = page.element(ATSPI_ROLE_HEADING, heading);
        if (!h) return std::nullopt;
        auto at = h.centre();
        if (!at) return std::nullopt;
        return at->second;
    }

    // The wheel turned over the middle of the window, `clicks` notches, down (button 5) or up (button 4).
    void wheel(int clicks, bool down, std::chrono::milliseconds between = 0ms) {
        auto [x, y, w, h] = desk.geometry(window);
        desk.wheel_at(x + w / 2, y + h / 2, clicks, down ? 5 : 4, between);
    }

    Desktop& d;
    Desk& desk;
    Running& r;
    PageReader page;
    Window window = 0;
};

// The web views paint as they do on a user's desktop: the test sessions turn WebKit's compositing off for every
// other test, and it is with compositing on that the page did not follow the wheel.
void paint_as_on_a_desktop() { ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE"); }

TEST(SettingsWindowWheel, ScrollsDownAndUpAtOnceAndNotchByNotchAndAfterReopening) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    paint_as_on_a_desktop();
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    SettingsWindow s(d, desk, r);
    ASSERT_TRUE(s.open()) << s.page.describe() << d.app_output();

    const int about_at_rest = *s.top_of("About");
    const auto [wx, wy, ww, wh] = desk.geometry(s.window);
    // The last section lies below the window's fold: there is something to scroll to.
    ASSERT_GT(about_at_rest, wy + wh) << "the page fits its window";

    // A quick turn of five notches brings the last section up; five back take it home again.
    s.wheel(5, true);
    ASSERT_TRUE(eventually([&] {
        auto at = s.top_of("About");
        return at && *at < about_at_rest - 100;
    }, 30s)) << "the page did not scroll down with the wheel: About at " << s.top_of("About").value_or(-1)
              << ", " << about_at_rest << " before";
    const int scrolled = *s.top_of("About");
    s.wheel(5, false);
    ASSERT_TRUE(eventually([&] { return s.top_of("About") == about_at_rest; }, 30s))
        << "the page did not scroll back up: About at " << s.top_of("About").value_or(-1) << ", " << scrolled
        << " after scrolling down";

    // Notch by notch at a person's pace, each one moves the page on.
    int last = about_at_rest;
    for (int notch = 0; notch < 3; ++notch) {
        s.wheel(1, true, 0ms);
        ASSERT_TRUE(eventually([&] {
            auto at = s.top_of("About");
            return at && *at < last;
        }, 30s)) << "notch " << notch << " did not scroll";
        last = *s.top_of("About");
        std::this_thread::sleep_for(300ms);
    }

    // Closed from its frame and opened again from the tray, the same page still follows the wheel.
    desk.ask_window_manager_to_close(s.window);
    ASSERT_TRUE(eventually([&] { return !desk.viewable(s.window); })) << d.app_output();
    ASSERT_TRUE(s.open()) << s.page.describe();
    const int reopened = *s.top_of("About");
    // The window may come back where it was left, a few notches down, near the end of a short page: the wheel
    // then takes it home again; at the top, it takes it down.
    if (reopened == about_at_rest) {
        s.wheel(10, true);
        EXPECT_TRUE(eventually([&] {
            auto at = s.top_of("About");
            return at && *at < reopened - 100;
        }, 30s)) << "after reopening, the page did not scroll down with the wheel: About at "
                  << s.top_of("About").value_or(-1) << ", " << reopened << " on reopening";
    } else {
        s.wheel(10, false);
        EXPECT_TRUE(eventually([&] { return s.top_of("About") == about_at_rest; }, 30s))
            << "after reopening, the page did not scroll up with the wheel: About at " << s.top_of("About").value_or(-1)
            << ", " << reopened << " on reopening, " << about_at_rest << " at rest";
    }
}

const std::string kNoTrayLine =
    "[lib] no tray host found, so there is no tray icon: Super+Shift+F opens the panel\n";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What the desktop offers the tray icon, and whether the program says that it has no tray.
struct TrayCase {
    const char* name;
    bool watcher;          // a status-notifier watcher on the bus
    bool host_at_start;    // the watcher has a host when the program starts
    bool host_comes_late;  // a host registers just after the program has registered its item
    bool says_no_tray;
};

void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }

class NoTrayHost : public ::testing::TestWithParam<TrayCase> {};

TEST_P(NoTrayHost, IsSaidOnceWithTheWayToThePanel) {
    const TrayCase& c = GetParam();
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    std::optional<TrayWatcher> watcher;
    if (c.watcher) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_NE(bus, nullptr);
        watcher.emplace(bus, TrayWatcher::Host{c.host_at_start, c.host_comes_late});
        ASSERT_TRUE(watcher->owns_name());
    }
    const auto started = std::chrono::steady_clock::now();
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    if (watcher) {
        ASSERT_TRUE(eventually([&] { return !watcher->items().empty(); }))
            << "the tray item did not register with the watcher";
        EXPECT_EQ(watcher->items(), std::vector<std::string>{d.tray_item(r.app.pid())});
    }

    if (c.says_no_tray) {
        ASSERT_TRUE(eventually([&] { return count_of(d.app_output(), kNoTrayLine) > 0; })) << d.app_output();
    }
    // The program gives the desktop a few seconds to show its tray; well past them, the line is there once, or not
    // at all.
    const auto until = std::max(started + 20s, std::chrono::steady_clock::now() + 8s);
    eventually([&] { return count_of(d.app_output(), kNoTrayLine) > 1; },
               std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    EXPECT_EQ(count_of(d.app_output(), kNoTrayLine), c.says_no_tray ? 1u : 0u) << d.app_output();
    EXPECT_TRUE(r.app.running());
    // The item stays on the bus for a tray that comes later.
    EXPECT_TRUE(d.tray_registered(r.app.pid()));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, NoTrayHost,
    ::testing::Values(TrayCase{"NoWatcher", false, false, false, true},
                      TrayCase{"WatcherWithoutHost", true, false, false, true},
                      TrayCase{"WatcherWithHost", true, true, false, false},
                      TrayCase{"HostRegisteringLate", true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings window's "Add folder" opens a dialog named for what it asks, that belongs to the settings window,
// and shows the home folder's entries.
TEST(FolderDialog, IsNamedBelongsToTheSettingsWindowAndStartsAtHome) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    fs::create_directories(d.home / "Projects-of-mine");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    SettingsWindow s(d, desk, r);
    ASSERT_TRUE(s.open()) << s.page.describe() << d.app_output();

    Node add;
    ASSERT_TRUE(eventually([&] { return (add = s.page.element(ATSPI_ROLE_PUSH_BUTTON, "Add folder")) && add.centre(); }))
        << s.page.describe();
    const auto at = *add.centre();
    desk.click_at(at.first, at.second);

    // The dialog as the window manager sees it: a window of the program's that the settings window owns. Without
    // a title of its own it would be named after the program.
    Window dialog = 0;
    std::string title;
    ASSERT_TRUE(eventually([&] {
        for (const char* t : {"Select Folder", "varlo-desktop"}) {
            dialog = desk.window_named(t);
            title = t;
            if (desk.viewable(dialog)) return true;
        }
        return false;
    })) << "no dialog";
    EXPECT_EQ(title, "Select Folder");
    Window owner = 0;
    EXPECT_TRUE(XGetTransientForHint(desk.display(), dialog, &owner));
    EXPECT_EQ(owner, s.window) << "the dialog belongs to window " << owner << ", the settings window is " << s.window;

    // What it lists: the home folder's entries, not the recently used files.
    auto listed = [&](const std::string& name) {
        Node root(atspi_get_desktop(0));
        for (auto& app : root.children()) {
            if (app.pid() != r.app.pid()) continue;
            for (auto& w : app.children())
                if (w.name() == title &&
                    w.find([&](const Node& n) { return n.role() == ATSPI_ROLE_TABLE_CELL && n.name() == name; }))
                    return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return listed("Projects-of-mine"); })) << "the dialog does not list the home folder";

    // Cancelled, it leaves the settings window as it was.
    desk.key({"Escape"});
    EXPECT_TRUE(eventually([&] { return !desk.viewable(dialog); })) << desk.focus_report();
    EXPECT_FALSE(s.page.shows_text("Failed to add path"));
}

}  // namespace
