// Glob patterns for paths, labels and URLs, and the path scope: tables of patterns against texts.
#include <gtest/gtest.h>

#include "shell/scope.hpp"

namespace {

using shell::scope::Glob;
using shell::scope::GlobOptions;

struct GlobCase {
    const char* pattern;
    const char* text;
    bool path;          // path options: "/" is a separator
    bool literal_dot;   // require_literal_leading_dot
    bool expected;
};

void PrintTo(const GlobCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" vs \"" << c.text << '"' << (c.literal_dot ? " (literal dot)" : "");
}

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesAsTabled) {
    const GlobCase& c = GetParam();
    auto g = Glob::compile(c.pattern, GlobOptions{.literal_separator = c.path, .require_literal_leading_dot = c.literal_dot});
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->matches(c.text), c.expected) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Paths, GlobMatch, testing::Values(
    // "/**" holds every absolute path, the root included.
    GlobCase{"/**", "/", true, false, true},
    GlobCase{"/**", "/home/u/a.txt", true, false, true},
    GlobCase{"/**", "/home/u/.ssh/id", true, false, true},
    GlobCase{"/**", "relative/x", true, false, false},
    // "/dir/*" holds direct entries only, not the folder itself and nothing deeper.
    GlobCase{"/home/u/*", "/home/u/a", true, false, true},
    GlobCase{"/home/u/*", "/home/u/a/b", true, false, false},
    GlobCase{"/home/u/*", "/home/u", true, false, false},
    GlobCase{"/home/u/*", "/home/uv", true, false, false},
    // "/dir/**" holds everything below, not the folder itself.
    GlobCase{"/home/u/**", "/home/u/a/b/c", true, false, true},
    GlobCase{"/home/u/**", "/home/u", true, false, false},
    GlobCase{"/home/u/**", "/home/user/x", true, false, false},
    GlobCase{"/a/**/b", "/a/b", true, false, true},
    GlobCase{"/a/**/b", "/a/x/y/b", true, false, true},
    GlobCase{"/a/**/b", "/a/x/y/c", true, false, false},
    GlobCase{"/a/**/b", "/a/xb", true, false, false},
    // Leading dots: matched by wildcards unless a literal dot is required.
    GlobCase{"/home/u/*", "/home/u/.bashrc", true, false, true},
    GlobCase{"/home/u/*", "/home/u/.bashrc", true, true, false},
    GlobCase{"/home/u/.*", "/home/u/.bashrc", true, true, true},
    GlobCase{"/**", "/home/u/.ssh/id", true, true, false},
    GlobCase{"/**", "/home/u/a.b/c", true, true, true},
    GlobCase{"/home/?bashrc", "/home/.bashrc", true, true, false},
    GlobCase{"/home/[.]bashrc", "/home/.bashrc", true, true, false},
    GlobCase{"/home/*.txt", "/home/a.txt", true, true, true},
    // "?" and classes take one character, never the separator.
    GlobCase{"/a?c", "/abc", true, false, true},
    GlobCase{"/a?c", "/a/c", true, false, false},
    GlobCase{"/a?c", "/ac", true, false, false},
    GlobCase{"/[a-c]x", "/bx", true, false, true},
    GlobCase{"/[a-c]x", "/dx", true, false, false},
    GlobCase{"/[!a-c]x", "/dx", true, false, true},
    GlobCase{"/[^a-c]x", "/ax", true, false, false},
    GlobCase{"/a[!x]b", "/a/b", true, false, false},
    GlobCase{"/[]]", "/]", true, false, true},
    GlobCase{"/[*]", "/*", true, false, true},
    GlobCase{"/[*]", "/a", true, false, false},
    // Case matters; a literal pattern matches itself only.
    GlobCase{"/Home", "/home", true, false, false},
    GlobCase{"/home", "/home", true, false, true}));

INSTANTIATE_TEST_SUITE_P(LabelsAndPlainText, GlobMatch, testing::Values(
    GlobCase{"main", "main", false, false, true},
    GlobCase{"main", "settings", false, false, false},
    GlobCase{"main", "main2", false, false, false},
    GlobCase{"panel-*", "panel-3", false, false, true},
    GlobCase{"https://*", "https://example.org/a/b?c", false, false, true},
    GlobCase{"*", "", false, false, true},
    GlobCase{"a*b*c", "a__b__b__c", false, false, true},
    GlobCase{"a*b*c", "a__b__b__", false, false, false}));

TEST(GlobCompile, RefusesMalformedPatterns) {
    for (const char* p : {"/a/[bc", "/a/[", "/a**", "/**a", "/a/***", "/[z-a]"}) {
        EXPECT_FALSE(shell::scope::compile_path_pattern(p, false)) << p;
    }
    // Outside paths, "**" is just a wildcard.
    EXPECT_TRUE(shell::scope::compile_label_pattern("a**"));
}

TEST(GlobMatch, LongTextsStayCheap) {
    // Many wildcards against a long text that almost matches: the memo keeps this polynomial.
    auto g = Glob::compile("*a*a*a*a*a*a*a*b", GlobOptions{});
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->matches(std::string(5000, 'a')));
    // A long address from a page against the opener's patterns.
    const std::string url = "https://example.org/" + std::string(4 << 20, 'x');
    EXPECT_TRUE(shell::scope::url_allowed({"mailto:*", "https://*"}, {}, url));
    auto path = shell::scope::compile_path_pattern("/**/*.txt", false);
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->matches("/" + std::string(1 << 20, 'a')));
}

TEST(PathScope, DeniedPatternsWinAndOnlyCanonicalPathsPass) {
    auto s = shell::scope::PathScope::compile({"/data/**", "/home/u/*"}, {"/data/secret/**"}, false);
    ASSERT_TRUE(s) << s.error();
    struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"/data/a/b", true},
        {"/data/secret/key", false},
        {"/home/u/notes", true},
        {"/home/u/.hidden", true},
        // Paths that a pattern could only judge by their spelling are refused outright.
        {"/home/u/../../etc/passwd", false},
        {"/data/./secret/key", false},
        {"/data//secret/key", false},
        {"/data/a/", false},
        {"data/a", false},
        {"", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(s->allows(c.path), c.expected) << c.path;
}

TEST(UrlScope, OpenerSchemes) {
    const std::vector<std::string> allow{"mailto:*", "tel:*", "http://*", "https://*"};
    struct {
        const char* url;
        bool expected;
    } cases[] = {
        {"mailto:someone@example.org", true},
        {"tel:+4912345", true},
        {"http://example.org/", true},
        {"https://example.org/a/b?q=1#f", true},
        {"HTTPS://example.org/", true},   // schemes are case-insensitive
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"https:example.org", false},
        {"https://exa mple.org", false},
        {" https://example.org", false},
        {"https://example.org/\n", false},
        {"", false},
        {"mailto", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::scope::url_allowed(allow, {}, c.url), c.expected) << c.url;
    EXPECT_FALSE(shell::scope::url_allowed(allow, {"https://evil.example/*"}, "https://evil.example/x"));
}

}  // namespace
