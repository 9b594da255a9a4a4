// The home folder: HOME when set and not empty, else the user database's entry.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/home.hpp"

namespace {

TEST(HomeDir, FromTheEnvironmentOrTheAccount) {
    // The fallback answer is read from the passwd entry of the real user id, so the test holds on
    // whatever account runs it.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string account = pw->pw_dir;
    const char* saved = std::getenv("HOME");
    // HOME is copied now, because the pointer getenv returned may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* home;   // null: unset
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/home/someone", "/home/someone"},
        {"relative/kept", "relative/kept"},   // taken as it is, as every caller did
        {"/home/b\xff" "d", "/home/b\xff" "d"},   // bytes, not text
        {"", account},
        {nullptr, account},
    };
    for (const auto& c : cases) {
        // The last argument 1 replaces any value already set.
        if (c.home) ::setenv("HOME", c.home, 1);
        else ::unsetenv("HOME");
        auto h = base::home_dir();
        // Every case expects some folder; the message names the HOME value tried, or "(unset)" for
        // null.
        ASSERT_TRUE(h) << (c.home ? c.home : "(unset)");
        EXPECT_EQ(*h, c.answer) << (c.home ? c.home : "(unset)");
    }
    if (restore) ::setenv("HOME", restore->c_str(), 1);
    else ::unsetenv("HOME");
}

// HOME is fixed at /home/u so each fallback answer is known in advance.
TEST(XdgBaseDir, AnAbsoluteVariableElseBelowHome) {
    const char* saved_home = std::getenv("HOME");
    const std::optional<std::string> home = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
    ::setenv("HOME", "/home/u", 1);
    struct Case {
        const char* value;   // null: unset
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/data", "/data"},
        {"relative/data", "/home/u/.local/share"},
        {"", "/home/u/.local/share"},
        {nullptr, "/home/u/.local/share"},
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("XDG_DATA_HOME", c.value, 1);
        else ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(base::xdg_base_dir("XDG_DATA_HOME", ".local/share"), c.answer) << (c.value ? c.value : "(unset)");
    }
    ::setenv("HOME", "/", 1);
    // XDG_DATA_HOME is still unset from the last case, and with HOME "/" the fallback has one
    // slash, so joining does not double it.
    EXPECT_EQ(base::xdg_base_dir("XDG_DATA_HOME", ".local/share"), "/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    // Puts HOME back as it was before the test began.
    if (home) ::setenv("HOME", home->c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
