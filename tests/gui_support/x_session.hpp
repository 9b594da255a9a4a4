// A private desktop for one GUI test: its own Xvfb display (picked by the server), a D-Bus session bus, the
// openbox window manager (so that focus and keep-above behave as on a desktop), and a scratch home folder; or a
// Wayland session of weston with XWayland in place of the X display and window manager.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch.hpp"

extern char** environ;

namespace shell::testing {

// Sends the window manager the request to close the X window with this id (decimal text); the window manager
// then asks the application.
void ask_window_manager_to_close(const std::string& window_id);

class XSession {
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    ~XSession() {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
        // WebKit's helper processes end on their own once the application is gone and may still write their
        // storage for a moment: remove until nothing comes back.
        for (int i = 0; !scratch_.empty() && i < 30; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(scratch_, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!std::filesystem::exists(scratch_, ec)) break;
        }
    }

    // Empty on success, else what failed.
    std::string start() {
        if (auto failed = prepare(); !failed.empty()) return failed;
        setenv("GDK_BACKEND", "x11", 1);

        // Servers that start together may race for a display number; a loser simply tries again.
        std::string display;
        for (int attempt = 0; attempt < 5 && display.empty(); ++attempt)
            display = run_and_read({"Xvfb", "-displayfd", "@FD@", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (display.empty()) return "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
        auto bus = run_and_read({"dbus-daemon", "--session", "--nofork", "--print-address=@FD@"});
        if (bus.empty()) return "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        // A busy machine may take its time to start the window manager; one that ends before it has taken the
        // display is started again, and what it said is kept for the failure's message.
        const auto wm_log = scratch_ / "openbox.log";
        for (int start = 0; start < 3; ++start) {
            if (!spawn({"openbox", "--sm-disable"}, -1, wm_log)) return "openbox did not start";
            const pid_t wm = children_.back();
            for (int i = 0; i < 1200; ++i) {
                if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return {};
                int status = 0;
                if (waitpid(wm, &status, WNOHANG) == wm) {
                    children_.pop_back();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        const std::string said = test_support::Scratch::read(wm_log);
        return "openbox did not take the display" + (said.empty() ? std::string() : " (it said: " + said + ")");
    }

    // A Wayland session instead: the weston compositor with its XWayland X server for the X11 programs, and a
    // D-Bus session bus; WAYLAND_DISPLAY and DISPLAY name them and GDK_BACKEND is left unset, as on a Wayland
    // desktop, and weston's own window manager runs XWayland's windows. weston draws into a window of an Xvfb
    // display of its own (host_display()), whose keyboard is weston's seat: keys typed there reach the Wayland
    // client that weston gives the focus. Empty on success, else what failed.
    std::string start_wayland() {
        if (auto failed = prepare(); !failed.empty()) return failed;
        unsetenv("GDK_BACKEND");
        std::string host;
        for (int attempt = 0; attempt < 5 && host.empty(); ++attempt)
            host = run_and_read({"Xvfb", "-displayfd", "@FD@", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (host.empty()) return "Xvfb did not start";
        host_display_ = ":" + host;
        setenv("DISPLAY", host_display_.c_str(), 1);
        auto bus = run_and_read({"dbus-daemon", "--session", "--nofork", "--print-address=@FD@"});
        if (bus.empty()) return "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        const std::string socket = "wayland-varlo-test";
        const auto log = scratch_ / "weston.log";
        if (!spawn({"weston", "--backend=x11-backend.so", "--use-pixman", "--width=1280", "--height=800",
                    "--socket=" + socket, "--idle-time=0", "--xwayland", "--log=" + log.string()},
                   -1))
            return "weston did not start";
        // weston takes the first free X display and says which; XWayland itself starts with the first X client.
        const std::string said = "xserver listening on display ";
        std::string display;
        for (int i = 0; i < 1200 && display.empty(); ++i) {
            const std::string text = test_support::Scratch::read(log);
            if (auto at = text.find(said); at != std::string::npos) {
                auto end = text.find('\n', at);
                if (end != std::string::npos) display = text.substr(at + said.size(), end - at - said.size());
            }
            if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (display.empty()) return "weston did not open an X display (it said: " + test_support::Scratch::read(log) + ")";
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        for (int i = 0; i < 1200; ++i) {
            if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "XWayland's window manager did not come up (weston said: " + test_support::Scratch::read(log) + ")";
    }

    const std::filesystem::path& scratch() const { return scratch_; }
    // The X display that a Wayland session's weston draws on and takes its keyboard from.
    const std::string& host_display() const { return host_display_; }

    // Starts a program of the test's beside the session (standard output and error to `log`, appended); it ends
    // with the session, or earlier through stop(). 0 when it did not start.
    pid_t start_program(std::vector<std::string> argv, const std::filesystem::path& log) {
        return spawn(std::move(argv), -1, log) ? children_.back() : 0;
    }
    void stop(pid_t pid) {
        auto it = std::find(children_.begin(), children_.end(), pid);
        if (it == children_.end()) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        children_.erase(it);
    }

    // Starts an accessibility bus for this session (an assistive technology's view of the windows), and lets the
    // programs started from here on join it. Empty on success, else what failed.
    std::string start_accessibility_bus() {
        if (!spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, -1)) return "at-spi-bus-launcher did not start";
        for (int i = 0; i < 600; ++i) {
            if (std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress "
                            ">/dev/null 2>&1") == 0) {
                unsetenv("NO_AT_BRIDGE");
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "the accessibility bus did not come up";
    }

    // Starts a Wayland compositor that draws nowhere, beside the X display, and returns its socket name for
    // WAYLAND_DISPLAY (not set here); empty when it did not start.
    std::string start_wayland_compositor() {
        const std::string socket = "wayland-varlo-test";
        const auto path = scratch_ / "run" / socket;
        if (!spawn({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"}, -1)) return {};
        for (int i = 0; i < 600; ++i) {
            if (std::filesystem::exists(path)) return socket;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

private:
    // The scratch folder with the home and XDG folders in it, and the environment that every session shares.
    std::string prepare() {
        char tmpl[] = "/tmp/varlo-shell-gui-XXXXXX";
        if (!mkdtemp(tmpl)) return "no scratch folder";
        scratch_ = tmpl;
        for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"},
                                {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"},
                                {"XDG_RUNTIME_DIR", "run"}}) {
            auto p = scratch_ / sub;
            std::filesystem::create_directories(p);
            setenv(var, p.c_str(), 1);
        }
        std::filesystem::permissions(scratch_ / "run", std::filesystem::perms::owner_all);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        return {};
    }

    // Standard output and error go to `log` (appended) when one is given, else nowhere.
    bool spawn(std::vector<std::string> argv, int keep_fd, const std::filesystem::path& log = {}) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        int out = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        posix_spawn_file_actions_adddup2(&fa, devnull, 0);
        posix_spawn_file_actions_adddup2(&fa, out >= 0 ? out : devnull, 1);
        posix_spawn_file_actions_adddup2(&fa, out >= 0 ? out : devnull, 2);
        // Moved out of the way first: dup2 onto itself would keep the close-on-exec flag.
        int high = keep_fd >= 0 ? fcntl(keep_fd, F_DUPFD_CLOEXEC, 10) : -1;
        if (high >= 0) posix_spawn_file_actions_adddup2(&fa, high, 3);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(devnull);
        if (out >= 0) close(out);
        if (high >= 0) close(high);
        if (rc != 0) return false;
        children_.push_back(pid);
        return true;
    }

    // Starts a server that writes one line to a descriptor ("@FD@" in argv becomes 3) and returns that line.
    std::string run_and_read(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        for (auto& a : argv) {
            auto at = a.find("@FD@");
            if (at != std::string::npos) a.replace(at, 4, "3");
        }
        bool ok = spawn(argv, fds[1]);
        close(fds[1]);
        std::string line;
        char c;
        while (ok && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        return line;
    }

    std::filesystem::path scratch_;
    std::string host_display_;
    std::vector<pid_t> children_;
};

}  // namespace shell::testing
