// varlo-desktop for real, started again while it runs, under its own Xvfb display, window manager and session
// bus: a second start in the same session shows the running one's panel and ends with 0; a start of another
// session on the same data folder is refused and leaves the running one alone; once the running one has quit,
// the next start is the instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "private_bus.hpp"
#include "x_session.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include "desktop_gui.hpp"

namespace {

using namespace std::chrono_literals;

using desktop_gui::eventually;
using desktop_gui::MapWatch;
using desktop_gui::output_of;

std::string text_of(const std::filesystem::path& p) { return desktop_gui::file_text(p); }

// varlo-desktop with the test's environment, its output going to a file.
struct Program : desktop_gui::Program {
    explicit Program(const std::filesystem::path& log) : desktop_gui::Program(VARLO_DESKTOP, log) {}
};

// The process that owns a name on the session bus, or 0.
int owner_of(const std::string& name) {
    auto out = output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.GetConnectionUnixProcessID string:" + name + " 2>/dev/null");
    auto at = out.find("uint32 ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 7);
}

std::string first_window_named(const std::string& name, bool only_visible) {
    std::string ids = output_of(std::string("xdotool search ") + (only_visible ? "--onlyvisible " : "") + "--name '^" +
                                name + "$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
}

TEST(DesktopInstance, ASecondStartShowsTheRunningPanelAndTheDataFolderIsNeverShared) {
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    // The page checks for an update at start: the feed is a closed loopback port, never the public one.
    ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);

    const auto log = x.scratch() / "first.log";
    Program first(log);
    ASSERT_GT(first.pid(), 0);
    // Set up: it owns the application's name, and its tray item (the setup step's last window piece) is on the bus.
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(first.pid()) + "-1";
    ASSERT_TRUE(eventually([&] {
        return owner_of("com.ostrel.varlo") == first.pid() && owner_of(item) == first.pid();
    })) << text_of(log);

    // The panel is shown once (its X window exists from then on) and hidden again.
    std::system("xdotool key super+shift+f");
    ASSERT_TRUE(eventually([&] { return !first_window_named("varlo", true).empty(); })) << text_of(log);
    std::system("xdotool key super+shift+f");
    ASSERT_TRUE(eventually([&] { return first_window_named("varlo", true).empty(); })) << text_of(log);
    const std::string panel = first_window_named("varlo", false);
    ASSERT_FALSE(panel.empty());
    MapWatch watch(std::stoul(panel));
    ASSERT_TRUE(watch.ok());
    ASSERT_FALSE(watch.viewable());

    // A second start in the same session: it asks the running one to show its panel and ends with 0.
    const auto second_log = x.scratch() / "second.log";
    Program second(second_log);
    ASSERT_TRUE(eventually([&] { return !second.running(); }, 60s)) << text_of(second_log);
    EXPECT_EQ(second.exit_code(), std::optional<int>(0)) << text_of(second_log);
    EXPECT_NE(text_of(second_log).find("already running"), std::string::npos) << text_of(second_log);
    EXPECT_TRUE(watch.wait_mapped(60s) || watch.viewable()) << text_of(log);
    ASSERT_TRUE(first.running()) << text_of(log);

    // A start of another session (a bus of its own) on the same data folder: refused, the running one untouched.
    {
        // A dbus-daemon of another session.
        shell::testing::PrivateBus other;
        ASSERT_FALSE(other.address().empty());
        const std::string ours = ::getenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", other.address().c_str(), 1);
        const auto third_log = x.scratch() / "third.log";
        Program third(third_log);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ours.c_str(), 1);
        ASSERT_TRUE(eventually([&] { return !third.running(); }, 60s)) << text_of(third_log);
        EXPECT_EQ(third.exit_code(), std::optional<int>(1)) << text_of(third_log);
        EXPECT_NE(text_of(third_log).find("already running on the data folder"), std::string::npos)
            << text_of(third_log);
    }
    EXPECT_TRUE(first.running()) << text_of(log);
    EXPECT_EQ(owner_of("com.ostrel.varlo"), first.pid());

    // "Quit" (the tray menu's fourth item) ends it; the name and the folder are free for the next start.
    output_of("dbus-send --session --type=method_call --dest=" + item +
              " /MenuBar com.canonical.dbusmenu.Event int32:4 string:clicked variant:int32:0 uint32:0");
    ASSERT_TRUE(eventually([&] { return !first.running(); }, 60s)) << text_of(log);
    EXPECT_EQ(first.exit_code(), std::optional<int>(0)) << text_of(log);
    const auto next_log = x.scratch() / "next.log";
    Program next(next_log);
    EXPECT_TRUE(eventually([&] { return owner_of("com.ostrel.varlo") == next.pid(); })) << text_of(next_log);
    EXPECT_TRUE(next.running()) << text_of(next_log);
}

}  // namespace
