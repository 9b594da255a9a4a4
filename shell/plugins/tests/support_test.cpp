// Arguments as the plug-ins and the commands read them, the user's folders and canonical paths under a scope.
#include "shell/plugins/support.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "scratch.hpp"
#include "shell/args.hpp"

namespace shell::plugins {
namespace {

// The plug-ins and the commands share the look-up; each keeps its texts and what it takes for a number. A
// result is the value read or "ERR " and the text.
TEST(Args, PluginsAndCommandsReadOneLookUpWithTheirOwnRules) {
    auto args = *json::parse_value(R"({"s":"30","n":30,"whole":3.0,"frac":2.5,"neg":-1,"null":null,"yes":true,"map":{}})");
    // One value of each JSON kind the readers meet: a numeric string, an integer, a whole and a
    // fractional floating-point number, a negative, null, a boolean and an object; the parse
    // result is dereferenced unchecked.
    auto show = [](auto r) {
        if (!r) return "ERR " + r.error();
        if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) return *r;
        else return std::to_string(*r);
    };
    // The four expected answers for one key: the plug-in and command readers, each as text and as
    // an unsigned 64-bit number.
    struct Case {
        const char* key;
        std::string plugin_text, command_text, plugin_u64, command_u64;
    };
    // "gone" is absent from args, so its row shows how each reader words a missing key.
    const Case cases[] = {
        {"s", "30", "30", "ERR invalid type for key s: expected a non-negative integer",
         "ERR invalid args `s` for command `c`: invalid type: string \"30\", expected u64"},
        {"n", "ERR invalid type for key n: expected a string",
         "ERR invalid args `n` for command `c`: invalid type: integer `30`, expected a string", "30", "30"},
        // The plug-ins take a whole number written with a fraction; the commands read as the JSON reader does.
        {"whole", "ERR invalid type for key whole: expected a string",
         "ERR invalid args `whole` for command `c`: invalid type: floating point `3`, expected a string", "3",
         "ERR invalid args `whole` for command `c`: invalid type: floating point `3`, expected u64"},
        {"frac", "ERR invalid type for key frac: expected a string",
         "ERR invalid args `frac` for command `c`: invalid type: floating point `2.5`, expected a string",
         "ERR invalid type for key frac: expected a non-negative integer",
         "ERR invalid args `frac` for command `c`: invalid type: floating point `2.5`, expected u64"},
        {"neg", "ERR invalid type for key neg: expected a string",
         "ERR invalid args `neg` for command `c`: invalid type: integer `-1`, expected a string",
         "ERR invalid type for key neg: expected a non-negative integer",
         "ERR invalid args `neg` for command `c`: invalid value: integer `-1`, expected u64"},
        {"null", "ERR invalid type for key null: expected a string",
         "ERR invalid args `null` for command `c`: invalid type: null, expected a string",
         "ERR invalid type for key null: expected a non-negative integer",
         "ERR invalid args `null` for command `c`: invalid type: null, expected u64"},
        {"gone", "ERR missing required key gone",
         "ERR invalid args `gone` for command `c`: command c missing required key gone", "ERR missing required key gone",
         "ERR invalid args `gone` for command `c`: command c missing required key gone"},
    };
    for (const auto& c : cases) {
        // Labels any failing expectation with the key of the row.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(show(text_arg(args, c.key)), c.plugin_text);
        // The command readers take the command name "c", which both their prefix and the
        // missing-key message repeat.
        EXPECT_EQ(show(shell::arg_text(args, "c", c.key)), c.command_text);
        EXPECT_EQ(show(u64_arg(args, c.key)), c.plugin_u64);
        EXPECT_EQ(show(shell::arg_u64(args, "c", c.key)), c.command_u64);
    }
    // The plug-ins' signed reader takes a negative, and 3.0 as 3, but refuses a boolean.
    EXPECT_EQ(show(i64_arg(args, "neg")), "-1");
    EXPECT_EQ(show(i64_arg(args, "whole")), "3");
    EXPECT_EQ(show(i64_arg(args, "yes")), "ERR invalid type for key yes: expected an integer");
    EXPECT_EQ(*bool_arg(args, "yes"), true);
    EXPECT_EQ(bool_arg(args, "map").error(), "invalid type for key map: expected a boolean");
}

TEST(UserFolders, FollowHomeAndXdg) {
    // The expected paths rely on HOME naming s.root()/home while s lives.
    test_support::Scratch s;
    EXPECT_EQ(*app_data_dir("com.ostrel.varlo"), s.root() / "home/.local/share/com.ostrel.varlo");
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to HOME/.config.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(*user_config_dir(), s.root() / "home/.config");
    // An empty HOME falls back to the account record, which names some absolute folder.
    setenv("HOME", "", 1);
    auto h = user_config_dir();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->is_absolute());
    EXPECT_EQ(h->filename(), ".config");
    // An application id containing ".." gets no folder.
    EXPECT_FALSE(app_data_dir("../x"));
}

// in/ holds a file, a hidden folder and three links: link-out to out/secret.txt, link-in to
// in/a.txt, and dir-out to the folder out.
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
    // Absolute path of `rel` under the scratch root, so the cases read as names relative to it.
    std::string p(const std::string& rel) const { return (s.root() / rel).string(); }
    test_support::Scratch s;
};

TEST_F(Canonical, ResolvesLinksAndDotsBeforeTheScope) {
    // One allow pattern covering everything below in, no deny patterns, and false so that
    // leading-dot names are allowed.
    auto scope = scope::PathScope::compile({p("in") + "/**"}, {}, false);
    ASSERT_TRUE(scope);
    struct Case {
        std::string path;
        // Whether a link in the last component is followed before the scope is asked.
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
    // Only whether a path comes back is checked here; the canonical form itself is checked on the
    // next line, where in/../in/link-in loses its dots and then resolves through the link to
    // in/a.txt.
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
    // Only url entries are collected; the path entries stay out of allow.
    url_patterns_of(g, allow, deny);
    EXPECT_EQ(allow, std::vector<std::string>{"https://*"});
    // A grant with no entries yields a scope that allows nothing.
    EXPECT_FALSE(path_scope_of(Grant{}, false)->allows("/a/x"));
}

}  // namespace
}  // namespace shell::plugins
