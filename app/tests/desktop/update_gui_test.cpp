// The update road on the real program: varlo-desktop 0.1.0 runs from an install folder of its own under a private
// X session, a loopback feed offers packages made by scripts/package and signed with the tests' key, and the
// update banner's main button is clicked as a user would. An older package and a package signed for another
// version and platform install nothing and download nothing; the right package goes in, the program ends with code
// 0 and the new 0.2.0 starts from the same place. Beside an install folder in a folder that everyone may write
// to, another user's "interrupted update" is left alone and nothing is staged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_server.hpp"
#include "desktop_gui.hpp"
#include "x_session.hpp"

namespace {

namespace fs = std::filesystem;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

using desktop_gui::output_of;

std::string read_file(const fs::path& p) { return desktop_gui::file_text(p); }

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The shared polling of the desktop GUI tests, with its deadline counted in tenths of a second here.
template <class F>
bool eventually(F ok, int tenths = 300) {
    return desktop_gui::eventually(ok, std::chrono::milliseconds(100 * tenths));
}

bool same_file_content(const fs::path& a, const fs::path& b) {
    return std::system(("cmp -s '" + a.string() + "' '" + b.string() + "'").c_str()) == 0;
}

// A package made by the release script from this build, signed with the tests' key.
struct Package {
    std::string name;       // varlo-<version>-<platform>.tar.gz
    std::string bytes;
    std::string signature;  // base64 of the .minisig file, as the feed carries it
};

Package make_package(const fs::path& out, const std::string& desktop, const std::string& version,
                     const std::string& platform = {}) {
    std::string command = std::string(VARLO_PACKAGE_SCRIPT) + " --sign '" + VARLO_TEST_UPDATE_KEY + "' --desktop '" +
                          desktop + "' --version " + version + (platform.empty() ? "" : " --platform " + platform) +
                          " '" VARLO_BUILD_DIR "' '" + out.string() + "'";
    fs::path file = trimmed(output_of(command));
    Package p;
    if (file.empty() || !fs::exists(file)) return p;
    p.name = file.filename().string();
    p.bytes = read_file(file);
    p.signature = trimmed(output_of("base64 -w0 '" + file.string() + ".minisig'"));
    return p;
}

// The feed and the packages, with a count of every request.
class Feed {
public:
    Feed() : server_([this](const HttpRequest& r) { return serve(r); }) {}
    void offer(const std::string& version, const std::string& platform, const std::string& file, const Package& served) {
        std::lock_guard lock(mutex_);
        feed_ = R"({"version":")" + version + R"(","notes":null,"pub_date":null,"platforms":{")" + platform +
                R"(":{"url":")" + server_.url("/" + file) + R"(","signature":")" + served.signature + R"("}}})";
        files_[file] = served.bytes;
    }
    int checks() {
        std::lock_guard lock(mutex_);
        return checks_;
    }
    int downloads(const std::string& file) {
        std::lock_guard lock(mutex_);
        return downloads_[file];
    }
    std::string url() const { return server_.url("/latest.json"); }

private:
    HttpAnswer serve(const HttpRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.path == "/latest.json") {
            ++checks_;
            return HttpAnswer(200, feed_);
        }
        auto it = files_.find(r.path.substr(1));
        if (it == files_.end()) return HttpAnswer(404, "");
        ++downloads_[it->first];
        return HttpAnswer(200, it->second);
    }

    std::mutex mutex_;
    std::string feed_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> downloads_;
    int checks_ = 0;
    LoopbackServer server_;
};

pid_t start(const fs::path& program, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool has_bus_name(const std::string& name) {
    return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.ListNames")
               .find("\"" + name + "\"") != std::string::npos;
}
bool tray_of(pid_t pid) { return has_bus_name("org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"); }

// A process of ours (this test is its sub-reaper) that runs `program`.
pid_t child_running(const fs::path& program) {
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec) != program || ec) continue;
        std::string stat = read_file(e.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The panel, shown by the hot key once the program is up, and its update banner's main button.
class Banner {
public:
    // Empty on success, else what was wrong.
    std::string show() {
        std::system("xdotool key super+shift+f");
        if (!eventually([&] {
                window_ = trimmed(output_of("xdotool search --onlyvisible --name '^varlo$' 2>/dev/null"));
                return !window_.empty() && window_.find('\n') == std::string::npos;
            }))
            return "no panel is shown: " + window_;
        std::string geometry = output_of("xdotool getwindowgeometry --shell " + window_);
        width_ = std::stoi(geometry.substr(geometry.find("WIDTH=") + 6));
        return {};
    }
    // The banner's main button ("Update now", "Retry") ends 12 px left of "Later" (about 32 px wide), which ends
    // 16 px from the right edge; it is clicked near the middle of "Retry", the narrower of its texts, until its
    // new check reaches the feed (a disabled button does not check).
    bool press_update(Feed& feed) {
        const int before = feed.checks();
        const std::string click = "xdotool mousemove --window " + window_ + " " +
                                  std::to_string(width_ - 16 - 32 - 12 - 16) + " 15 click 1";
        for (int i = 0; i < 20; ++i) {
            std::system(click.c_str());
            if (eventually([&] { return feed.checks() > before; }, 15)) return true;
        }
        return false;
    }

private:
    std::string window_;
    int width_ = 0;
};

TEST(DesktopUpdate, InstallsOnlyTheOfferedNewerPackageAndRestartsIntoIt) {
    // The restarted program is a grandchild that outlives its parent; as sub-reaper this test gets it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;

    // The install folder: the 0.1.0 program and the engine beside it.
    const fs::path install = x.scratch() / "app", program = install / "varlo-desktop";
    fs::create_directories(install);
    fs::copy_file(VARLO_DESKTOP_OLD, program);
    fs::copy_file(fs::path(VARLO_BUILD_DIR) / "bin" / "varlo", install / "varlo");

    const fs::path out = x.scratch() / "packages";
    const fs::path tiny = x.scratch() / "tiny";
    std::ofstream(tiny) << "#!/bin/sh\nexit 0\n";
    const Package good = make_package(out, VARLO_DESKTOP_NEW, "0.2.0");
    ASSERT_FALSE(good.name.empty());
    const std::string platform = good.name.substr(12, good.name.size() - 12 - 7);   // varlo-0.2.0-<platform>.tar.gz
    const Package older = make_package(out, tiny.string(), "0.0.1");
    const Package other = make_package(out, tiny.string(), "0.0.1", platform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64");
    ASSERT_FALSE(older.name.empty());
    ASSERT_FALSE(other.name.empty());

    Feed feed;
    feed.offer("0.2.0", platform, good.name, good);
    ::setenv("VARLO_UPDATE_ENDPOINT", feed.url().c_str(), 1);
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    const fs::path log = x.scratch() / "varlo-desktop.log";
    pid_t old_pid = start(program, log);
    ASSERT_GT(old_pid, 0);
    pid_t new_pid = -1;
    struct Cleanup {
        pid_t& a;
        pid_t& b;
        ~Cleanup() {
            end(a);
            end(b);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    } cleanup{old_pid, new_pid};
    auto log_text = [&] { return read_file(log); };

    // Up, with the page's first check made; the hot key shows the panel with the banner at its top.
    ASSERT_TRUE(eventually([&] { return tray_of(old_pid) && feed.checks() >= 1; })) << log_text();
    Banner banner;
    const std::string shown = banner.show();
    ASSERT_TRUE(shown.empty()) << shown << "\n" << log_text();
    auto press_update = [&] { return banner.press_update(feed); };

    // An older package, correctly signed as what it is: not offered, nothing downloaded.
    feed.offer("0.0.1", platform, older.name, older);
    ASSERT_TRUE(press_update()) << log_text();
    // A feed that offers 9.9.9 with the signed 0.0.1 package of another platform: refused before the download.
    const std::string claimed = "varlo-9.9.9-" + platform + ".tar.gz";
    feed.offer("9.9.9", platform, claimed, other);
    ASSERT_TRUE(press_update()) << log_text();
    // The offered package itself ("Retry" now, at the same place).
    feed.offer("0.2.0", platform, good.name, good);
    ASSERT_TRUE(press_update()) << "the mis-bound package was downloaded " << feed.downloads(claimed) << " times\n"
                                << log_text();
    EXPECT_EQ(feed.downloads(older.name), 0);
    EXPECT_EQ(feed.downloads(claimed), 0);

    // The old program ends with code 0, and the new one starts from the same place, after it.
    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(old_pid, &status, WNOHANG) == old_pid; }, 600))
        << "downloads " << feed.downloads(good.name) << ", installed " << same_file_content(program, VARLO_DESKTOP_NEW)
        << "\n" << log_text();
    old_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log_text();
    EXPECT_EQ(feed.downloads(good.name), 1);
    EXPECT_TRUE(same_file_content(program, VARLO_DESKTOP_NEW));
    EXPECT_TRUE(same_file_content(install / "varlo", fs::path(VARLO_BUILD_DIR) / "bin" / "varlo"));
    ASSERT_TRUE(eventually([&] { return (new_pid = child_running(program)) > 0; }, 300)) << log_text();
    struct stat running{}, installed{};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(new_pid) + "/exe").c_str(), &running), 0);
    ASSERT_EQ(::stat(program.c_str(), &installed), 0);
    EXPECT_EQ(running.st_ino, installed.st_ino);
    // The new program is up and makes its own check, which offers it nothing newer.
    const int checks = feed.checks();
    EXPECT_TRUE(eventually([&] { return tray_of(new_pid) && feed.checks() > checks; })) << log_text();
    EXPECT_EQ(feed.downloads(good.name), 1);
    // Nothing is left beside the install folder.
    for (auto& e : fs::directory_iterator(x.scratch()))
        EXPECT_EQ(e.path().filename().string().find(".app-update-"), std::string::npos) << e.path();
}

// The install folder lies in a folder that every user may write to (/tmp's mode, sticky bit and all), and another
// user has left an "interrupted update" beside it whose journal would put a script in the engine's place and
// delete the program. The program starts and runs its real engine, says once that it left the folder alone, and
// when the banner's update is pressed it refuses to stage the offered package there.
TEST(DesktopUpdate, AnotherUsersInterruptedUpdateBesideASharedInstallFolderIsLeftAlone) {
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;
    const fs::path shared = x.scratch() / "shared", install = shared / "app", program = install / "varlo-desktop";
    const fs::path engine = fs::path(VARLO_BUILD_DIR) / "bin" / "varlo";
    fs::create_directories(install);
    fs::copy_file(VARLO_DESKTOP_OLD, program);
    fs::copy_file(engine, install / "varlo");
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);

    const fs::path planted = shared / ".app-update-Pl4nt3", taken = x.scratch() / "taken-over";
    fs::create_directories(planted / "replaced");
    {
        std::ofstream(planted / "replaced" / "0") << "#!/bin/sh\necho \"$@\" >> '" << taken.string() << "'\n";
        std::ofstream(planted / "journal") << R"({"install":")" << install.string()
                                           << R"(","files":[{"path":"varlo","backup":"0"},{"path":"varlo-desktop","backup":null}],"dirs":[]})";
    }
    fs::permissions(planted / "replaced" / "0", fs::perms::owner_all);
    // Another user's, when the test may make one (root); else this user's own, but open to everyone's writes.
    const bool other_user = ::geteuid() == 0;
    for (const fs::path& p : {planted / "replaced" / "0", planted / "replaced", planted / "journal", planted}) {
        if (other_user) {
            ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0) << p;
        }
    }
    if (!other_user) fs::permissions(planted, fs::perms::all);

    Feed feed;
    const Package good = make_package(x.scratch() / "packages", VARLO_DESKTOP_NEW, "0.2.0");
    ASSERT_FALSE(good.name.empty());
    const std::string platform = good.name.substr(12, good.name.size() - 12 - 7);
    feed.offer("0.2.0", platform, good.name, good);
    const fs::path engine_log = x.scratch() / "engine.log";
    ::setenv("VARLO_UPDATE_ENDPOINT", feed.url().c_str(), 1);
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    ::setenv("VARLO_STANDIN_LOG", engine_log.c_str(), 1);
    ::setenv("VARLO_SHELL_CONSOLE", "1", 1);   // the banner's failure goes to the page's console
    const fs::path log = x.scratch() / "varlo-desktop.log";
    pid_t pid = start(program, log);
    ::unsetenv("VARLO_SHELL_CONSOLE");
    ::unsetenv("VARLO_STANDIN_LOG");
    ASSERT_GT(pid, 0);
    struct Cleanup {
        pid_t pid;
        ~Cleanup() { end(pid); }
    } cleanup{pid};
    auto log_text = [&] { return read_file(log); };

    // Up, and its page has run the engine in place: the real one, never the planted script.
    ASSERT_TRUE(eventually([&] { return tray_of(pid) && feed.checks() >= 1; })) << log_text();
    ASSERT_TRUE(eventually([&] { return !read_file(engine_log).empty() || fs::exists(taken); })) << log_text();
    EXPECT_FALSE(fs::exists(taken)) << "the planted script ran as the engine: " << read_file(taken);
    EXPECT_TRUE(same_file_content(install / "varlo", engine));
    EXPECT_TRUE(same_file_content(program, VARLO_DESKTOP_OLD));
    EXPECT_TRUE(fs::exists(planted / "journal"));
    const std::string said = "[updater] the folder " + planted.string() + " is left alone: ";
    const std::string text = log_text();
    ASSERT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said, text.find(said) + 1), std::string::npos) << text;

    // "Update now": refused before anything is staged or downloaded.
    Banner banner;
    const std::string shown = banner.show();
    ASSERT_TRUE(shown.empty()) << shown << "\n" << log_text();
    ASSERT_TRUE(banner.press_update(feed)) << log_text();
    const std::string refused = "update refused: " + shared.string() + " is writable by other users";
    ASSERT_TRUE(eventually([&] { return log_text().find(refused) != std::string::npos; })) << log_text();
    EXPECT_EQ(feed.downloads(good.name), 0);
    EXPECT_TRUE(same_file_content(program, VARLO_DESKTOP_OLD));
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);   // app and the planted folder
    EXPECT_TRUE(tray_of(pid)) << log_text();
}

}  // namespace
