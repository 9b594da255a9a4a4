// Semantic-version precedence and reading the feed.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "signing.hpp"
#include "shell/plugins/updater/feed.hpp"
#include "shell/plugins/updater/minisign.hpp"

namespace shell::plugins::updater {
namespace {

// Each listed text must be refused: too few or too many parts, leading zeros in the core or in a
// numeric pre-release part, a prefix, an empty pre-release or build, an empty identifier, a
// non-digit, a sign, a trailing space, and a component too large to hold.
TEST(Versions, ParseStrictlyAndOrderByPrecedence) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                            "1.2.3-a..b", "1.2.x", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_version(bad));
    }
    // Each version is less than the next.
    const char* ordered[] = {"0.1.0-alpha", "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta", "0.1.0-beta.2",
                             "0.1.0-beta.11", "0.1.0-rc.1", "0.1.0", "0.1.1", "0.2.0", "0.10.0", "1.0.0", "10.0.0"};
    // Only neighbours are compared, both ways; the chain shows "beta.2" before "beta.11" (numeric
    // parts compare as numbers), "alpha" before "alpha.1" (fewer parts first) and any pre-release
    // before its release.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
        auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(compare_versions(*a, *b) < 0);
        EXPECT_TRUE(compare_versions(*b, *a) > 0);
    }
    // Build metadata is parsed but ignored by precedence, so "+build.7" compares equal to the
    // plain version.
    auto with_build = parse_version("0.1.0+build.7");
    ASSERT_TRUE(with_build);
    EXPECT_TRUE(compare_versions(*with_build, *parse_version("0.1.0")) == 0);
}

TEST(Feed, ReadsTheTargetsPackageAndRefusesMalformedFeeds) {
    // The feed carries the signature base64-encoded; the check on r->signature below shows that
    // parse_feed returns it decoded.
    const std::string sig = base::base64_encode("untrusted comment: x\nsig\ntrusted comment: t\nglobal\n");
    const std::string good = R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)"
                             R"("platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":")" + sig + R"("}}})";
    auto r = parse_feed(good, "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "0.2.0");
    EXPECT_EQ(r->notes, "Fixes");
    EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(r->url, "https://h/p.tar.gz");
    EXPECT_EQ(r->signature, "untrusted comment: x\nsig\ntrusted comment: t\nglobal\n");

    // A null "notes" and a missing "pub_date" both read as empty optionals, and an empty signature
    // text is accepted by the feed reader.
    auto minimal = parse_feed(R"({"version":"1.0.0","notes":null,"platforms":{"t":{"url":"u","signature":""}}})", "t");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->notes);
    EXPECT_FALSE(minimal->pub_date);

    // Each expected error is a fragment that must appear somewhere in the error text, not the
    // whole message.
    struct Case {
        std::string feed;
        const char* error;
    } cases[] = {
        {"{", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"platforms":{}})", "no \"version\""},
        {R"({"version":"2","platforms":{}})", "not a semantic version"},
        {R"({"version":"1.0.0"})", "no \"platforms\""},
        {R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"u","signature":""}}})", "no package for t"},
        {R"({"version":"1.0.0","platforms":{"t":{"url":"u"}}})", "lacks"},
        {R"({"version":"1.0.0","platforms":{"t":{"url":"u","signature":"@@"}}})", "not valid base64"},
        {R"({"version":"1.0.0","notes":3,"platforms":{"t":{"url":"u","signature":""}}})", "\"notes\" is not a text"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.feed);
        auto f = parse_feed(c.feed, "t");
        ASSERT_FALSE(f);
        EXPECT_NE(f.error().find(c.error), std::string::npos) << f.error();
    }
}

// The file a package address names, which its signature must name too; an address that names no plain file
// binds nothing.
TEST(Feed, APackageAddressNamesItsFile) {
    // A query and fragment are dropped and a port is allowed; a trailing slash, no path at all, a
    // percent-encoded name and ".." each yield no name.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example/r/download/varlo-0.2.0-linux-x86_64.tar.gz", "varlo-0.2.0-linux-x86_64.tar.gz"},
        {"https://h.example/r/varlo-0.2.0-linux-x86_64.tar.gz?token=1#x", "varlo-0.2.0-linux-x86_64.tar.gz"},
        {"http://127.0.0.1:4000/varlo.tar.gz", "varlo.tar.gz"},
        {"https://h.example/r/", nullptr},
        {"https://h.example", nullptr},
        {"https://h.example/r/varlo%2D0.2.0.tar.gz", nullptr},
        {"https://h.example/r/..", nullptr},
    };
    // has_value must match whether a file name is expected, so an unexpected name or a missing one
    // both fail.
    for (auto [url, file] : cases) {
        SCOPED_TRACE(url);
        auto name = package_file_name(url);
        ASSERT_EQ(name.has_value(), file != nullptr);
        if (file) {
            EXPECT_EQ(*name, file);
        }
    }
}

}  // namespace
}  // namespace shell::plugins::updater
