// The opener's checks: open_path within the path scope on canonical paths, open_url within the URL patterns of
// the global scope, and the paths to reveal.
#include "shell/plugins/opener.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace shell::plugins {
namespace {

// The command scope allows only the given path pattern, and the global scope allows the mailto,
// tel, http and https schemes through glob patterns. The second member of each Scope is left
// empty.
Grant opener_grant(std::string path_pattern) {
    Grant g;
    g.command_scope = Scope{{json::Object{{"path", path_pattern}}}, {}};
    g.global_scope = Scope{{json::Object{{"url", "mailto:*"}}, json::Object{{"url", "tel:*"}},
                            json::Object{{"url", "http://*"}}, json::Object{{"url", "https://*"}}},
                           {}};
    return g;
}

TEST(Opener, OpenPathWithinTheScope) {
    test_support::Scratch s;
    s.write("docs/a.pdf", "%PDF");
    s.write("other/b.txt", "b");
    // This link lies inside docs but points into other/.
    std::filesystem::create_symlink(s.root() / "other/b.txt", s.root() / "docs/link");
    // The pattern covers everything below docs.
    auto g = opener_grant((s.root() / "docs").string() + "/**");
    OpenerConfig cfg{false};
    auto p = [&](const char* rel) { return json::Value(json::Object{{"path", (s.root() / rel).string()}}); };
    // The answer is the resolved path; it equals the expected one because Scratch's root is
    // already canonical.
    EXPECT_EQ(*checked_open_path(p("docs/a.pdf"), g, cfg), (s.root() / "docs/a.pdf").string());
    // The ".." resolves into other/, outside the pattern.
    EXPECT_FALSE(checked_open_path(p("docs/../other/b.txt"), g, cfg));
    // The link resolves to its target in other/, so it is refused even though its own name lies in
    // docs.
    EXPECT_FALSE(checked_open_path(p("docs/link"), g, cfg));
    // A file that does not exist has no canonical path to check, so it is refused.
    EXPECT_FALSE(checked_open_path(p("docs/missing.pdf"), g, cfg));
    // Naming a program with "with" is refused even for an allowed path.
    EXPECT_FALSE(checked_open_path(json::Object{{"path", (s.root() / "docs/a.pdf").string()}, {"with", "sh"}}, g, cfg));
    EXPECT_FALSE(checked_open_path(p("docs/a.pdf"), Grant{}, cfg));   // no path scope: nothing opens
}

TEST(Opener, OpenUrlByScheme) {
    auto g = opener_grant("/**");
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/key", true}, {"http://example.org", true}, {"mailto:a@b.c", true},
        {"tel:+123", true},                {"file:///etc/passwd", false}, {"smb://host/share", false},
        {"javascript:alert(1)", false},    {" https://x.org", false}};
    // A leading space, file, smb and javascript all fail the scheme patterns.
    for (auto [url, ok] : cases) EXPECT_EQ(checked_open_url(json::Object{{"url", url}}, g).has_value(), ok) << url;
    // A grant without global URL patterns opens no address.
    EXPECT_FALSE(checked_open_url(json::Object{{"url", "https://x.org"}}, Grant{}));
}

TEST(Opener, RevealTakesExistingAbsolutePaths) {
    test_support::Scratch s;
    auto f = s.write("docs/a.txt", "a");
    auto r = checked_reveal_paths(json::Object{{"paths", json::Array{f.string()}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<std::string>{f.string()});
    EXPECT_FALSE(checked_reveal_paths(json::Object{{"paths", json::Array{(s.root() / "none").string()}}}));
    // Relative paths are refused even when they exist relative to some folder.
    EXPECT_FALSE(checked_reveal_paths(json::Object{{"paths", json::Array{"docs/a.txt"}}}));
    EXPECT_FALSE(checked_reveal_paths(json::Object{{"paths", json::Array{}}}));
    // "paths" must be a non-empty array.
    EXPECT_FALSE(checked_reveal_paths(json::Object{{"paths", "x"}}));
}

TEST(Opener, ConfigurationOfTheLeadingDot) {
    EXPECT_FALSE(opener_config_from(json::Object{{"opener", json::Object{{"requireLiteralLeadingDot", false}}}})
                     .require_literal_leading_dot);
    // Without an "opener" section the leading dot must be literal.
    EXPECT_TRUE(opener_config_from(json::Object{}).require_literal_leading_dot);
}

}  // namespace
}  // namespace shell::plugins
