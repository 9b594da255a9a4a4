// varlo-desktop for real under its own Xvfb display, window manager and session bus, with the stand-in engine
// beside it: it stays up with both windows created and hidden, its tray item registers on the bus, the hot key
// shows the panel, and "Quit" in the tray menu ends it with code 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "x_session.hpp"

namespace {

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

std::string test_output(const std::filesystem::path& p) {
    return output_of("cat '" + p.string() + "'");
}

template <class F>
bool eventually(F ok, int tenths = 200) {
    for (int i = 0; i < tenths; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ok();
}

class Program {
public:
    Program(const std::filesystem::path& log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::string path = VARLO_DESKTOP;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        return !ended_;
    }
    std::optional<int> exit_code() const {
        if (!ended_ || !WIFEXITED(status_)) return std::nullopt;
        return WEXITSTATUS(status_);
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

std::string windows_named(const std::string& name, bool only_visible) {
    return output_of(std::string("xdotool search ") + (only_visible ? "--onlyvisible " : "") + "--name '^" + name +
                     "$' 2>/dev/null");
}

// With crash reporting off (an empty DSN), and on, pointed at a loopback address where nothing listens.
class DesktopGui : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopGui, StartsWithHiddenWindowsTrayAndHotKeyAndQuits) {
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;
    ::setenv("VARLO_CRASH_REPORT_DSN", GetParam(), 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    // The page checks for an update at start: the feed is a closed loopback port, never the public one.
    ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
    const auto log = x.scratch() / "varlo-desktop.log";
    Program app(log);
    ASSERT_GT(app.pid(), 0);
    auto log_text = [&] { return test_output(log); };

    // Neither window is shown at the start (GTK makes a window's X window when it is first shown).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(app.running()) << log_text();
    EXPECT_TRUE(windows_named("varlo", true).empty());
    EXPECT_TRUE(windows_named("varlo Settings", true).empty());

    // The tray item is on the bus under the program's own name.
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
    ASSERT_TRUE(eventually([&] {
        return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.ListNames")
                   .find(item) != std::string::npos;
    })) << log_text();

    // Still up after its start.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(app.running()) << log_text();

    // The hot key shows the panel, floating above the others and out of the task bar; pressing it again hides it.
    std::system("xdotool key super+shift+f");
    ASSERT_TRUE(eventually([&] { return !windows_named("varlo", true).empty(); }, 100)) << log_text();
    std::string id = windows_named("varlo", true);
    id = id.substr(0, id.find('\n'));
    std::string state = output_of("xprop -id " + id + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    // On every workspace (the window manager's "all desktops").
    auto on_all_desktops = [&] { return output_of("xprop -id " + id + " _NET_WM_DESKTOP").find("4294967295") != std::string::npos; };
    EXPECT_TRUE(on_all_desktops());
    std::system("xdotool key super+shift+f");
    EXPECT_TRUE(eventually([&] { return windows_named("varlo", true).empty(); }, 100)) << log_text();
    EXPECT_EQ(windows_named("varlo", false).substr(0, id.size()), id);   // hidden, not gone

    // "Settings..." (the menu's second item) shows the settings window.
    auto click = [&](int menu_id) {
        output_of("dbus-send --session --type=method_call --dest=" + item + " /MenuBar com.canonical.dbusmenu.Event int32:" +
                  std::to_string(menu_id) + " string:clicked variant:int32:0 uint32:0");
    };
    // A left click on the tray item (its activation) shows the panel, and the hot key hides it again.
    output_of("dbus-send --session --type=method_call --dest=" + item +
              " /StatusNotifierItem org.kde.StatusNotifierItem.Activate int32:0 int32:0");
    EXPECT_TRUE(eventually([&] { return !windows_named("varlo", true).empty(); }, 100)) << log_text();
    std::system("xdotool key super+shift+f");
    EXPECT_TRUE(eventually([&] { return windows_named("varlo", true).empty(); }, 100)) << log_text();

    // Shown again, the panel hides as soon as the settings window takes the focus.
    std::system("xdotool key super+shift+f");
    ASSERT_TRUE(eventually([&] { return !windows_named("varlo", true).empty(); }, 100)) << log_text();
    EXPECT_TRUE(on_all_desktops());
    click(2);
    EXPECT_TRUE(eventually([&] { return !windows_named("varlo Settings", true).empty(); }, 100)) << log_text();
    EXPECT_TRUE(eventually([&] { return windows_named("varlo", true).empty(); }, 100)) << log_text();

    // "Quit" (the menu's fourth item) ends the program with code 0.
    click(4);
    ASSERT_TRUE(eventually([&] { return !app.running(); }, 100)) << log_text();
    EXPECT_EQ(app.exit_code(), std::optional<int>(0)) << log_text();
}

TEST(DesktopStart, AnUnreadableCrashReportDsnStopsTheStartBeforeAnyWindow) {
    char tmpl[] = "/tmp/varlo-desktop-start-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path scratch = tmpl;
    ::setenv("HOME", tmpl, 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    ::setenv("VARLO_CRASH_REPORT_DSN", "not a dsn", 1);
    ::unsetenv("DISPLAY");
    Program app(scratch / "log");
    ASSERT_TRUE(eventually([&] { return !app.running(); }, 100));
    EXPECT_EQ(app.exit_code(), std::optional<int>(1));
    EXPECT_NE(test_output(scratch / "log").find("invalid value for DSN"), std::string::npos) << test_output(scratch / "log");
    std::filesystem::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(CrashReporting, DesktopGui,
                         ::testing::Values("", "http://c7d2a9e04b6f1538d0e9a7c2b4f6081d@127.0.0.1:9/1000000000000001"),
                         [](const auto& info) { return info.index == 0 ? std::string("off") : std::string("on"); });

}  // namespace
