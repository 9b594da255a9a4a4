// The program's surroundings on a private desktop, shared by the GUI tests that run varlo-desktop for real: the
// stand-in engine's state and command log, a recording default application for text files, an update feed that
// answers nothing, the program started there, and the file names that its panel lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "x_session.hpp"

#ifndef VARLO_DESKTOP
#error "VARLO_DESKTOP names the program under test"
#endif

namespace desktop_gui {

namespace fs = std::filesystem;

// The stand-in engine, built beside the program as `varlo`.
inline const std::string kStandin = (fs::path(VARLO_DESKTOP).parent_path() / "varlo").string();

// One private desktop with the program's surroundings: the stand-in engine's state and command log, a
// recording default application for text files, and an update feed that answers nothing.
class Desktop {
public:
    explicit Desktop(bool accessibility = false, const char* dsn = "") {
        failure_ = x.start();
        if (failure_.empty() && accessibility) failure_ = x.start_accessibility_bus();
        home = x.scratch() / "home";
        ::setenv("VARLO_CRASH_REPORT_DSN", dsn, 1);
        ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
        ::setenv("VARLO_STANDIN_LOG", engine_log().c_str(), 1);
        ::setenv("VARLO_STANDIN_DELAY_FILE", engine_delay().c_str(), 1);
        // The page checks for an update at start: the feed is a closed loopback port, never the public one.
        ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
        install_recording_opener();
    }
    const std::string& failure() const { return failure_; }

    fs::path engine_log() const { return x.scratch() / "engine.log"; }
    fs::path engine_delay() const { return x.scratch() / "engine-delay"; }
    fs::path opened_log() const { return x.scratch() / "opened.log"; }
    fs::path app_log() const { return x.scratch() / "varlo-desktop.log"; }
    std::string app_output() const { return file_text(app_log()); }

    // Every engine command from now on takes this long before it answers.
    void slow_engine(std::chrono::milliseconds delay) { write_file(engine_delay(), std::to_string(delay.count())); }

    // Each engine command line as the stand-in logged it (a JSON array a line).
    bool engine_called_with(const std::string& json_args) const {
        std::istringstream lines(file_text(engine_log()));
        for (std::string line; std::getline(lines, line);)
            if (line == json_args) return true;
        return false;
    }

    // Files of the user's, indexed by the stand-in.
    void index_folder(const fs::path& folder) {
        int status = 0;
        output_of(kStandin + " index add-path '" + folder.string() + "'", &status);
        ASSERT_EQ(status, 0);
        fs::remove(engine_log());
    }

    // The tray item of the program on the session bus.
    std::string tray_item(int pid) const { return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"; }
    bool tray_registered(int pid) const {
        return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.ListNames")
                   .find(tray_item(pid)) != std::string::npos;
    }
    // Picks a tray menu item (1 "Show varlo", 2 "Settings...", 4 "Quit") and returns what dbus-send printed.
    std::string tray_menu(int pid, int id, int* status = nullptr) const {
        return output_of("dbus-send --session --print-reply --reply-timeout=60000 --dest=" + tray_item(pid) +
                             " /MenuBar com.canonical.dbusmenu.Event int32:" + std::to_string(id) +
                             " string:clicked variant:int32:0 uint32:0 2>&1",
                         status);
    }
    // A left click on the tray icon.
    void tray_click(int pid) const {
        output_of("dbus-send --session --print-reply --reply-timeout=60000 --dest=" + tray_item(pid) +
                  " /StatusNotifierItem org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null 2>&1");
    }

    shell::testing::XSession x;
    fs::path home;

private:
    // GIO opens a file with the default application of its type: for text files, a script that writes down
    // what it was given.
    void install_recording_opener() {
        const fs::path script = x.scratch() / "record-open";
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_log().string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        write_file(home / ".local/share/applications/record-open.desktop",
                   "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.string() +
                       " %f\nMimeType=text/plain;\nNoDisplay=true\n");
        write_file(home / ".config/mimeapps.list", "[Default Applications]\ntext/plain=record-open.desktop\n");
    }

    std::string failure_;
};

// The program started on the desktop, up with its tray item on the bus and its page loaded.
struct Running {
    explicit Running(Desktop& d) : desk(d), app(VARLO_DESKTOP, d.app_log()) {}
    bool up() {
        // The page asks for recent files as soon as it has loaded.
        return eventually([&] {
            return !app.running() || (desk.tray_registered(app.pid()) &&
                                      desk.engine_called_with(R"(["search","","--json","--limit","20"])"));
        }) && app.running();
    }
    Desktop& desk;
    Program app;
};

// The file names of the panel's listed rows, in order (a row's text is its file name, then its path).
using Names = std::vector<std::string>;
inline Names listed(const PageReader& page) {
    Names names;
    for (auto& row : page.rows()) names.push_back(row.text.substr(0, row.text.find(' ')));
    return names;
}

}  // namespace desktop_gui
