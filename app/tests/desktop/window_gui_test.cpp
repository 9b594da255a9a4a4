// The settings window on the real program as a person reaches and uses it: its page scrolls with the mouse wheel
// (buttons 4 and 5 through the X server), in the web views' own painting mode, whenever it is shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "scratch.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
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
    s.wheel(10, true);
    EXPECT_TRUE(eventually([&] {
        auto at = s.top_of("About");
        return at && *at < reopened - 100;
    }, 30s)) << "after reopening, the page did not scroll with the wheel";
}

}  // namespace
