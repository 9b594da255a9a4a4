// A fatal signal on varlo-desktop for real, with crash reporting on (a loopback ingest), once its page has loaded
// and JavaScriptCore has put its own handler of SIGSEGV in front of ours: sent by another process, and raised by a
// fault of the program's own on its main thread. The process ends at once with one crash report, and the next
// start sends that report, once, and runs as the one instance.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>

#include "loopback_server.hpp"
#include "x_session.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include "desktop_gui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_gui::eventually;
using desktop_gui::file_text;
using desktop_gui::output_of;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

// The crash-report ingest: the fatal events it was sent.
class Ingest {
public:
    Ingest() : server_([this](const HttpRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.body.find("\"level\":\"fatal\"") != std::string::npos) fatal_.push_back(r.body);
        return HttpAnswer(200, "{}");
    }) {}
    std::string dsn() const { return "http://c7d2a9e04b6f1538d0e9a7c2b4f6081d@127.0.0.1:" + std::to_string(server_.port()) + "/1"; }
    std::vector<std::string> fatal() {
        std::lock_guard lock(mutex_);
        return fatal_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> fatal_;
    LoopbackServer server_;
};

bool tray_registered(int pid) {
    return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.ListNames")
               .find("org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1") != std::string::npos;
}

std::vector<fs::path> crash_files(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".crash") out.push_back(it->path());
    return out;
}

class DesktopCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopCrash, EndsAtOnceWithOneReportAndTheNextStartWorks) {
    const std::string how = GetParam();
    shell::testing::XSession x;
    auto failure = x.start();
    ASSERT_TRUE(failure.empty()) << failure;
    Ingest ingest;
    const fs::path fault_dir = x.scratch() / "fault";
    fs::create_directories(fault_dir);
    const fs::path reports = x.scratch() / "home/.local/share/com.ostrel.varlo/crash-reports";
    ::setenv("VARLO_CRASH_REPORT_DSN", ingest.dsn().c_str(), 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    // The page checks for an update at start: the feed is a closed loopback port, never the public one.
    ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);

    const fs::path log = x.scratch() / "crashing.log";
    ::setenv("VARLO_TEST_FAULT_DIR", fault_dir.c_str(), 1);
    ::setenv("LD_PRELOAD", VARLO_FAULT_PRELOAD, 1);
    desktop_gui::Program crashing(VARLO_DESKTOP, log);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("VARLO_TEST_FAULT_DIR");
    ASSERT_GT(crashing.pid(), 0);

    // The page has loaded and made its script context: JavaScriptCore's handler of SIGSEGV is the one in place,
    // and ours is reached only through it.
    const fs::path handler = fault_dir / "segv-handler";
    ASSERT_TRUE(eventually([&] {
        return !crashing.running() || file_text(handler).find("libjavascriptcore") != std::string::npos;
    })) << "the handler of SIGSEGV comes from " << file_text(handler) << "\n" << file_text(log);
    ASSERT_TRUE(crashing.running()) << file_text(log);
    ASSERT_TRUE(tray_registered(crashing.pid())) << file_text(log);

    const auto at = std::chrono::steady_clock::now();
    if (how == std::string("signal")) ::kill(crashing.pid(), SIGSEGV);
    else desktop_gui::write_file(fault_dir / "fault", "");
    // Well within this, on a busy machine: it ends by the signal, not by looping between the two handlers.
    ASSERT_TRUE(eventually([&] { return !crashing.running(); }, 30s))
        << crash_files(reports).size() << " crash reports so far\n" << file_text(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
    std::printf("[ crash    ] ended %lld ms after the %s\n", static_cast<long long>(took.count()), how.c_str());
    EXPECT_EQ(crashing.end_signal(), std::optional<int>(SIGSEGV)) << file_text(log);
    ASSERT_EQ(crash_files(reports).size(), 1u) << file_text(log);
    EXPECT_NE(file_text(crash_files(reports)[0]).find("signal=11\n"), std::string::npos);

    // The next start is the instance; it sends the report once, and keeps no copy to send again.
    const fs::path next_log = x.scratch() / "next.log";
    desktop_gui::Program next(VARLO_DESKTOP, next_log);
    ASSERT_TRUE(eventually([&] { return !next.running() || tray_registered(next.pid()); })) << file_text(next_log);
    ASSERT_TRUE(next.running()) << file_text(next_log);
    ASSERT_TRUE(eventually([&] { return !ingest.fatal().empty() && crash_files(reports).empty(); }))
        << ingest.fatal().size() << " reports sent\n" << file_text(next_log);
    ASSERT_EQ(ingest.fatal().size(), 1u);
    EXPECT_NE(ingest.fatal()[0].find("SIGSEGV"), std::string::npos) << ingest.fatal()[0];
    output_of("dbus-send --session --type=method_call --dest=org.kde.StatusNotifierItem-" + std::to_string(next.pid()) +
              "-1 /MenuBar com.canonical.dbusmenu.Event int32:4 string:clicked variant:int32:0 uint32:0");
    ASSERT_TRUE(eventually([&] { return !next.running(); }, 60s)) << file_text(next_log);
    EXPECT_EQ(next.exit_code(), std::optional<int>(0)) << file_text(next_log);
    EXPECT_EQ(ingest.fatal().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(SentAndFaulted, DesktopCrash, ::testing::Values("signal", "fault"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
