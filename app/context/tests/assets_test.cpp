// The embedded asset table: what goes in is served back byte for byte, with its MIME type and the hashes of
// its page's inline scripts; look-up is by exact key only.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "shell/context.hpp"
#include "test_assets.hpp"
#include "varlo_context/app_context.hpp"

namespace fixture {
// The asset table built from the fixture folder, which every test here but the last reads.
std::shared_ptr<const shell::AssetSource> fixture_assets();
}

namespace {

namespace fs = std::filesystem;
// The folder whose files the table must serve; it is set by the build through
// VARLO_CONTEXT_FIXTURES.
const fs::path dist = fs::path(VARLO_CONTEXT_FIXTURES) / "dist";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asset bodies are stored Brotli-compressed. A body that doesn't decode marks the test failed and
// yields an empty string, so the byte comparison after it fails too.
std::string decompress(std::string_view compressed) {
    const auto text = shell::testing::unbrotli(compressed);
    EXPECT_TRUE(text) << "not whole Brotli data";
    return text.value_or("");
}

// Source maps stay in the build folder: no page loads them.
TEST(AssetTable, ServesEveryFileButSourceMapsBackByteForByte) {
    const auto assets = fixture::fixture_assets();
    int files = 0, maps = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // Keys are "/" plus the path relative to dist with forward slashes, so dist/assets/app.js
        // is looked up as "/assets/app.js".
        const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        auto asset = assets->get(key);
        if (entry.path().extension() == ".map") {
            ++maps;
            EXPECT_FALSE(asset) << key;
            continue;
        }
        ++files;
        ASSERT_TRUE(asset) << key;
        EXPECT_EQ(decompress(asset->compressed), read_file(entry.path())) << key;
    }
    // The fixture holds exactly five served files and one map, so adding a file to dist means
    // changing these counts.
    EXPECT_EQ(files, 5);
    EXPECT_EQ(maps, 1);
}

TEST(AssetTable, MimeTypesByExtension) {
    const auto assets = fixture::fixture_assets();
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/app.js", "text/javascript"},
        {"/assets/logo.svg", "image/svg+xml"},
        {"/data/blob.bin", "application/octet-stream"},
        {"/data/empty.txt", "text/plain"},
    };
    for (auto [key, mime] : cases) {
        auto a = assets->get(key);
        ASSERT_TRUE(a) << key;
        EXPECT_EQ(a->mime_type, mime) << key;
    }
}

TEST(AssetTable, LooksUpExactKeysOnly) {
    const auto assets = fixture::fixture_assets();
    // Near misses of real keys: a missing slash, another extension, a trailing or doubled slash,
    // other case, folder names, a dot-dot segment, the empty key and the root. None of them is
    // normalised to a served file.
    for (const char* key : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets", "/assets/",
                            "/assets/../index.html", "//index.html", "", "/"})
        EXPECT_FALSE(assets->get(key)) << key;
}

TEST(AssetTable, PagesCarryTheHashesOfTheirInlineScripts) {
    ASSERT_GE(sodium_init(), 0);
    const auto assets = fixture::fixture_assets();
    const std::string script = "window.fixture = 1;";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // The length includes the terminating NUL: 32 digest bytes give 44 base64 characters, and the
    // buffer holds 45.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    const std::string expected = "'sha256-" + std::string(b64) + "'";
    // "'sha256-" has 8 characters, the digest 44 and the closing quote 1, giving 53.
    ASSERT_EQ(expected.size(), 53u);
    // The module script has a src and needs no hash.
    EXPECT_EQ(assets->csp_hashes("/index.html"), std::vector<std::string>{expected});
    EXPECT_TRUE(assets->csp_hashes("/assets/app.js").empty());
    EXPECT_TRUE(assets->csp_hashes("/missing.html").empty());
}

TEST(AssetTable, TheProgramEmbedsAPage) {
    const auto assets = varlo::embedded_assets();
    auto index = assets->get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    const std::string page = decompress(index->compressed);
    EXPECT_NE(page.find("<html"), std::string::npos);
    for (const std::string& h : assets->csp_hashes("/index.html")) EXPECT_EQ(h.size(), 53u) << h;
    // Everything the page names is there; a script's source map is not.
    for (const std::string attribute : {" src=\"/", " href=\"/"}) {
        // Each search restarts one past the previous hit, so every occurrence is visited. start
        // keeps the attribute's final "/" as the key's first character, and the key runs to the
        // next quote: src="/assets/app.js" gives "/assets/app.js".
        for (std::size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
            const std::size_t start = at + attribute.size() - 1;
            const std::string key = page.substr(start, page.find('"', start) - start);
            EXPECT_TRUE(assets->get(key)) << key;
            if (key.ends_with(".js")) {
                EXPECT_FALSE(assets->get(key + ".map")) << key;
            }
        }
    }
}

}  // namespace
