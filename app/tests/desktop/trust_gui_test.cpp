// varlo-desktop for real, with a hostile file in an indexed folder: a link named like a PDF document that leads
// to an SVG picture whose script asks the native side, through every road a frame has, to move a private file
// to the trash. The panel lists the link first and previews it; the private file stays where it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "desktop_gui.hpp"
#include "x_session.hpp"

namespace {

namespace fs = std::filesystem;

// The shared helpers of the desktop GUI tests, with deadlines counted in tenths of a second here.
using desktop_gui::output_of;

template <class F>
bool eventually(F ok, int tenths) {
    return desktop_gui::eventually(ok, std::chrono::milliseconds(100 * tenths));
}

struct Program : desktop_gui::Program {
    explicit Program(const fs::path& log) : desktop_gui::Program(VARLO_DESKTOP, log) {}
};

std::string payload(const fs::path& victim) {
    std::string call = "JSON.stringify({ id: 77, cmd: 'move_to_trash', args: { path: '" + victim.string() + "' } })";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\" fill=\"red\"/>\n"
           "<script>\n"
           "try { window.webkit.messageHandlers.ipc.postMessage(" + call + "); } catch (e) {}\n"
           "try { top.__SHELL__.post(" + call + "); } catch (e) {}\n"
           "try { top.document.dispatchEvent(new CustomEvent('shell-bridge-post', { detail: " + call + " })); } catch (e) {}\n"
           "</script></svg>\n";
}

// The picture beside the link, or in a dot folder (which the index leaves out, and the asset protocol reaches as
// the file-system plug-in does).
class DesktopTrust : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopTrust, PreviewOfALinkToAScriptedPictureMovesNothingToTheTrash) {
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;
    const fs::path home = x.scratch() / "home";
    const fs::path downloads = home / "Downloads", documents = home / "Documents";
    const fs::path picture = downloads / GetParam() / "payload.svg";
    fs::create_directories(picture.parent_path());
    fs::create_directories(documents);
    const fs::path victim = documents / "private.txt";
    std::ofstream(victim) << "private";
    std::ofstream(picture) << payload(victim);
    fs::create_symlink(picture, downloads / "report.pdf");

    const fs::path standin = x.scratch() / "standin";
    fs::create_directories(standin);
    std::ofstream(standin / "state.json") << "{\"scan_paths\":[\"" << downloads.string() << "\"],\"files\":[{\"path\":\""
                                          << (downloads / "report.pdf").string() << "\",\"size\":400,\"mtime\":1700000000}]}";
    // The index holds the link alone, so it is the first hit. Told when anything opens the picture: the preview has then reached it, by whichever road.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, picture.c_str(), IN_OPEN), 0);
    auto opened = [&] {
        pollfd p{watch, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    ::setenv("VARLO_STANDIN_DIR", standin.c_str(), 1);
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
    const fs::path log = x.scratch() / "varlo-desktop.log";
    Program app(log);
    ASSERT_GT(app.pid(), 0);
    auto log_text = [&] { return output_of("cat '" + log.string() + "'"); };

    // The hot key shows the panel; its first search lists the link and selects it, and the preview shows it.
    ASSERT_TRUE(eventually([&] {
        if (!app.running()) return false;
        std::system("xdotool key super+shift+f");
        return eventually([] { return !output_of("xdotool search --onlyvisible --name '^varlo$' 2>/dev/null").empty(); }, 20);
    }, 300)) << log_text();
    ASSERT_TRUE(eventually(opened, 300)) << log_text();

    // A script that ran would have had the file moved within moments; give it well more than that.
    const fs::path trash = home / ".local" / "share" / "Trash" / "files";
    bool trashed = eventually([&] { return !fs::exists(victim) || (fs::exists(trash) && !fs::is_empty(trash)); }, 100);
    EXPECT_FALSE(trashed) << log_text();
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(app.running()) << log_text();
    ::close(watch);
}

INSTANTIATE_TEST_SUITE_P(Picture, DesktopTrust, ::testing::Values(".", ".stash"),
                         [](const auto& info) { return info.index == 0 ? std::string("beside") : std::string("in_dot_folder"); });

}  // namespace
