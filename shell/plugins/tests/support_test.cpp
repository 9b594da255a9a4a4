// Base64, lossy UTF-8, the user's folders and canonical paths under a scope.
#include "shell/plugins/support.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace shell::plugins {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="}};
    for (auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << out;
}

TEST(LossyUtf8, ReplacesBadSequencesOnly) {
    EXPECT_EQ(lossy_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"), "plain \xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xc3"), "\xEF\xBF\xBD");                    // cut short at the end
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80x"), "\xEF\xBF\xBDx");          // a surrogate
    EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xEF\xBF\xBD");                // overlong "/"
}

TEST(UserFolders, FollowHomeAndXdg) {
    test_support::Scratch s;
    EXPECT_EQ(*get_home_dir(), (s.root() / "home").string());
    EXPECT_EQ(*app_data_dir("com.ostrel.varlo"), s.root() / "home/.local/share/com.ostrel.varlo");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(*user_config_dir(), s.root() / "home/.config");
    // An empty HOME falls back to the account record, which names some absolute folder.
    setenv("HOME", "", 1);
    auto h = get_home_dir();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->starts_with("/"));
    EXPECT_FALSE(app_data_dir("../x"));
}

class Canonical : public ::testing::Test {
protected:
    void SetUp() override {
        s.write("in/a.txt", "a");
        s.write("in/.hidden/b.txt", "b");
        s.write("out/secret.txt", "s");
        std::filesystem::create_symlink(s.root() / "out/secret.txt", s.root() / "in/link-out");
        std::filesystem::create_symlink(s.root() / "in/a.txt", s.root() / "in/link-in");
        std::filesystem::create_symlink(s.root() / "out", s.root() / "in/dir-out");
    }
    std::string p(const std::string& rel) const { return (s.root() / rel).string(); }
    test_support::Scratch s;
};

TEST_F(Canonical, ResolvesLinksAndDotsBeforeTheScope) {
    auto scope = scope::PathScope::compile({p("in") + "/**"}, {}, false);
    ASSERT_TRUE(scope);
    struct Case {
        std::string path;
        bool follow;
        bool allowed;
    };
    const Case cases[] = {
        {p("in/a.txt"), true, true},
        {p("in/.hidden/b.txt"), true, true},
        {p("in/../out/secret.txt"), true, false},
        {p("in/./a.txt"), true, true},
        {p("in//a.txt"), true, true},
        {p("in/link-out"), true, false},        // the link leads outside
        {p("in/link-out"), false, true},        // lstat looks at the link itself
        {p("in/dir-out/secret.txt"), true, false},
        {p("in/link-in"), true, true},
        {p("in/missing.txt"), true, true},      // not there, but its place is inside
        {p("in/missing/../../out/secret.txt"), true, false},
        {"relative/a.txt", true, false},
    };
    for (auto& c : cases) EXPECT_EQ(scoped_path(*scope, c.path, c.follow).has_value(), c.allowed) << c.path;
    EXPECT_EQ(*canonical_path(p("in/../in/link-in")), p("in/a.txt"));
}

TEST_F(Canonical, LeadingDotFollowsTheSetting) {
    auto strict = scope::PathScope::compile({p("in") + "/**"}, {}, true);
    ASSERT_TRUE(strict);
    EXPECT_TRUE(scoped_path(*strict, p("in/a.txt")));
    EXPECT_FALSE(scoped_path(*strict, p("in/.hidden/b.txt")));
}

TEST(GrantScopes, PathAndUrlEntriesOfBothScopes) {
    Grant g;
    g.command_scope = Scope{{json::Object{{"path", "/a/**"}}}, {json::Object{{"path", "/a/no/**"}}}};
    g.global_scope = Scope{{json::Object{{"path", "/b/*"}}, json::Object{{"url", "https://*"}}}, {}};
    auto scope = path_scope_of(g, false);
    ASSERT_TRUE(scope);
    EXPECT_TRUE(scope->allows("/a/x/y"));
    EXPECT_FALSE(scope->allows("/a/no/y"));
    EXPECT_TRUE(scope->allows("/b/x"));
    EXPECT_FALSE(scope->allows("/b/x/y"));
    std::vector<std::string> allow, deny;
    url_patterns_of(g, allow, deny);
    EXPECT_EQ(allow, std::vector<std::string>{"https://*"});
    EXPECT_FALSE(path_scope_of(Grant{}, false)->allows("/a/x"));
}

}  // namespace
}  // namespace shell::plugins
