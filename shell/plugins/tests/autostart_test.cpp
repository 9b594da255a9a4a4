// Start at login: the entry's place, its text (the own executable, no arguments, quoted for the format) and
// switching it on and off.
#include "shell/plugins/autostart.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace shell::plugins {
namespace {

TEST(AutostartEntry, PlaceFollowsXdgConfigHome) {
    test_support::Scratch s;
    Autostart a(AutostartConfig{"com.ostrel.varlo", "varlo", "/opt/varlo/varlo-desktop", std::nullopt});
    EXPECT_EQ(*a.entry_path(), s.root() / "home/.config/autostart/com.ostrel.varlo.desktop");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(*a.entry_path(), s.root() / "home/.config/autostart/com.ostrel.varlo.desktop");
    setenv("XDG_CONFIG_HOME", (s.root() / "cfg").c_str(), 1);
    EXPECT_EQ(*a.entry_path(), s.root() / "cfg/autostart/com.ostrel.varlo.desktop");
}

TEST(AutostartEntry, TextRunsTheExecutableWithoutArguments) {
    Autostart a(AutostartConfig{"com.ostrel.varlo", "varlo", "/opt/varlo/varlo-desktop", std::nullopt});
    EXPECT_EQ(*a.entry_text(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=varlo\nExec=\"/opt/varlo/varlo-desktop\"\n"
              "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");
    Autostart empty(AutostartConfig{"id", "varlo", "/bin/x", std::vector<std::string>{}});
    EXPECT_NE(empty.entry_text()->find("Exec=\"/bin/x\"\n"), std::string::npos);
}

TEST(AutostartEntry, ExecQuotingOfAwkwardPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/my apps/varlo", "\"/opt/my apps/varlo\""},
        {"/opt/100%/varlo", "\"/opt/100%%/varlo\""},
        {"/opt/$HOME/`x`", "\"/opt/\\$HOME/\\`x\\`\""},
        {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(*exec_argument(in), out) << in;
    EXPECT_FALSE(exec_argument("/opt/a\nb"));
    // In the file a backslash of the quoted form is written doubled once more.
    Autostart a(AutostartConfig{"id", "varlo", "/opt/a\\b", std::nullopt});
    EXPECT_NE(a.entry_text()->find("Exec=\"/opt/a\\\\\\\\b\"\n"), std::string::npos) << *a.entry_text();
}

TEST(AutostartEntry, EnableDisableIsEnabled) {
    test_support::Scratch s;
    Autostart a(AutostartConfig{"com.ostrel.varlo", "varlo", "/opt/varlo/varlo-desktop", std::nullopt});
    EXPECT_EQ(*a.is_enabled(), false);
    ASSERT_TRUE(a.enable());
    EXPECT_EQ(*a.is_enabled(), true);
    ASSERT_TRUE(a.enable());   // twice is the same entry
    EXPECT_EQ(test_support::Scratch::read(*a.entry_path()), *a.entry_text());
    ASSERT_TRUE(a.disable());
    EXPECT_EQ(*a.is_enabled(), false);
    EXPECT_TRUE(a.disable());   // already off
    // An entry that the desktop's settings switched off counts as off.
    s.write("home/.config/autostart/com.ostrel.varlo.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_EQ(*a.is_enabled(), false);
}

TEST(AutostartEntry, OwnExecutableIsThisTest) {
    auto exe = own_executable();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "varlo_shell_plugins_tests");
}

}  // namespace
}  // namespace shell::plugins
