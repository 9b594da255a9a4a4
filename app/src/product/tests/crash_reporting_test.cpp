// The options varlo-desktop starts crash reporting with: the names it reports under, the address that the
// environment may replace or empty, and the crash folder, which follows the XDG rules.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "product/crash_reporting.hpp"
#include "scratch.hpp"

namespace {

using shell::plugins::crash_report::parse_dsn;
using test_support::Scratch;

TEST(CrashReporting, ReportsUnderTheProgramsNames) {
    Scratch scratch;
    EXPECT_EQ(varlo::product::release_name(), "varlo-desktop@0.1.0");
    auto o = varlo::product::crash_report_options();
    EXPECT_EQ(o.release, "varlo-desktop@0.1.0");
    EXPECT_EQ(o.client.name, "varlo.native");
    EXPECT_EQ(o.client.version, "0.1.0");
    EXPECT_EQ(o.auth_header, "X-Crash-Report-Auth");
    EXPECT_EQ(o.auth_scheme, "CrashReport");
    EXPECT_EQ(o.user_agent, "varlo-desktop");
    EXPECT_EQ(o.sample_rate, 1.0);
    EXPECT_EQ(o.max_breadcrumbs, 100u);
    EXPECT_EQ(o.shutdown_timeout, std::chrono::milliseconds(2000));
    auto page = varlo::product::page_client();
    EXPECT_EQ(page.name, "varlo.javascript");
    EXPECT_EQ(page.version, "0.1.0");
}

TEST(CrashReporting, TheEnvironmentReplacesTheBuiltInAddressOrTurnsReportingOff) {
    Scratch scratch;
    ::unsetenv("VARLO_CRASH_REPORT_DSN");
    EXPECT_TRUE(parse_dsn(varlo::product::configured_dsn())) << "the built-in DSN must be valid";
    ::setenv("VARLO_CRASH_REPORT_DSN", "http://c7d2a9e04b6f1538d0e9a7c2b4f6081d@127.0.0.1:9/7", 1);
    EXPECT_EQ(varlo::product::crash_report_options().dsn, "http://c7d2a9e04b6f1538d0e9a7c2b4f6081d@127.0.0.1:9/7");
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    EXPECT_EQ(varlo::product::crash_report_options().dsn, "");
    ::unsetenv("VARLO_CRASH_REPORT_DSN");
}

// Reports are kept in the application's data folder by the XDG rules: a relative XDG_DATA_HOME is ignored, not
// read against whatever folder the process happens to run in.
TEST(CrashReporting, CrashReportsLiveInTheDataFolder) {
    Scratch scratch;
    EXPECT_EQ(varlo::product::crash_report_options().crash_dir,
              scratch.root() / "home/.local/share/com.ostrel.varlo/crash-reports");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(varlo::product::crash_report_options().crash_dir,
              scratch.root() / "home/.local/share/com.ostrel.varlo/crash-reports");
    ::setenv("XDG_DATA_HOME", (scratch.root() / "data").c_str(), 1);
    EXPECT_EQ(varlo::product::crash_report_options().crash_dir, scratch.root() / "data/com.ostrel.varlo/crash-reports");
}

}  // namespace
