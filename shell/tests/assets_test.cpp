// The embedded pages and the asset protocol: decompression, the policy header, the path scope on canonical
// paths and on the opened descriptor, and the policy that keeps served files from running script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>

#include "shell/assets.hpp"
#include "scratch.hpp"
#include "test_assets.hpp"

namespace fs = std::filesystem;

namespace shell {
namespace {

// Base policy that page hashes are added to. hash has the shape of a sha256 source expression, 43
// base64 characters and one padding character, with no real digest behind it.
constexpr const char* base_csp = "default-src 'self'; img-src 'self' asset:; script-src 'self'";
const std::string hash = "'sha256-" + std::string(43, 'A') + "='";

// The root, an empty path, and paths with a query or fragment all serve /index.html, whose hashes
// join script-src. The script keeps the base policy unchanged.
TEST(EmbeddedPages, ServesDecompressedEntriesWithThePolicyAndRefusesUnknownKeys) {
    testing::MapAssets assets;
    std::string page = "<!doctype html><title>t</title>" + std::string(5000, 'x');
    assets.add("/index.html", page, "text/html", {hash});
    assets.add("/assets/a.js", "console.log(1)", "text/javascript");
    // Stored uncompressed so that decoding fails and the request is answered with 500.
    assets.add_raw("/broken.js", "\x1b\x10\x00garbage", "text/javascript");

    for (auto path : {"/", "/index.html", "/index.html?x=1#top", ""}) {
        SCOPED_TRACE(path);
        auto r = serve_page(assets, base_csp, path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, page);
        EXPECT_EQ(r.mime_type, "text/html");
        EXPECT_EQ(r.csp, "default-src 'self'; img-src 'self' asset:; script-src 'self' " + hash);
    }
    auto js = serve_page(assets, base_csp, "/assets/a.js");
    EXPECT_EQ(js.body, "console.log(1)");
    EXPECT_EQ(js.csp, base_csp);

    // Nothing outside the table is served, however it is spelt: the disk is never read.
    for (auto path : {"/etc/passwd", "/../../etc/passwd", "/assets/../index.htm", "/%2e%2e/etc/passwd", "/missing.js"}) {
        SCOPED_TRACE(path);
        auto r = serve_page(assets, base_csp, path);
        EXPECT_EQ(r.status, 404);
        // A refusal carries no policy.
        EXPECT_TRUE(r.csp.empty());
    }
    EXPECT_EQ(serve_page(assets, base_csp, "/broken.js").status, 500);
}

// Only a context that turns the development server on gets an origin besides the page scheme, and only a plain
// http address of the loopback host is one: a development build trusts its pages as the application's.
TEST(DevelopmentServer, OriginOnlyWhereTurnedOnAndOnlyOnTheLoopbackHost) {
    AppContext ctx;
    ctx.dev_url = "http://localhost:1420/";
    EXPECT_EQ(dev_server_origin(ctx).value_or("?"), "");
    EXPECT_EQ(page_address("", "index.html"), "app://localhost/index.html");
    ctx.dev_server = true;
    EXPECT_EQ(dev_server_origin(ctx).value_or("?"), "http://localhost:1420");
    EXPECT_EQ(page_address("http://localhost:1420", "index.html"), "http://localhost:1420/index.html");
    ctx.dev_url = "http://127.0.0.1:5173/";
    EXPECT_EQ(dev_server_origin(ctx).value_or("?"), "http://127.0.0.1:5173");
    // Each of these is refused: https, other hosts, a missing or extra path, user info, port 0 or
    // a port above 65535, a port with a letter in it, and quote-and-script text after the port.
    for (const char* bad : {"https://localhost:1420/", "http://example.com:1420/", "http://localhost.example.com:1420/",
                            "http://localhost:1420", "http://localhost:1420/x/", "http://localhost/",
                            "http://user@localhost:1420/", "http://localhost:0/", "http://localhost:99999/",
                            "http://localhost:14a0/", "http://127.0.0.1:1420/'+alert(1)+'/", "", "file:///index.html"}) {
        ctx.dev_url = bad;
        EXPECT_FALSE(dev_server_origin(ctx)) << bad;
    }
}

TEST(EmbeddedPages, BrotliFailuresAreReported) {
    std::string text(100000, 'z');
    std::string packed = testing::brotli(text);
    EXPECT_EQ(*brotli_decompress(packed), text);
    // Half a stream and a stream with bytes after its end are both refused, so only whole data
    // decodes.
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));
    EXPECT_FALSE(brotli_decompress(packed + "tail"));
    EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff"));
}

// Hashes go into script-src when there is one. Without it, a script-src is added at the end,
// copying default-src's sources, or 'self' when there is no default-src. A missing space after ';'
// comes out as "; ".
TEST(EmbeddedPages, PolicyGainsTheHashesInItsScriptSources) {
    struct Case {
        const char* base;
        std::vector<std::string> hashes;
        const char* expected;
    } cases[] = {
        {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
        {"default-src 'self'; script-src 'self'", {"'h1'", "'h2'"}, "default-src 'self'; script-src 'self' 'h1' 'h2'"},
        {"script-src 'self';style-src 'self'", {"'h'"}, "script-src 'self' 'h'; style-src 'self'"},
        {"default-src 'self' asset:", {"'h'"}, "default-src 'self' asset:; script-src 'self' asset: 'h'"},
        {"img-src *", {"'h'"}, "img-src *; script-src 'self' 'h'"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(page_csp(c.base, c.hashes), c.expected);
    }
}

// Builds a tree under scratch: pub is allowed and pub/private denied. It also has links from pub
// to outside and to a file inside pub, a dot folder and a dot file, a folder name with a space,
// and a named pipe.
class AssetProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.root();
        fs::create_directories(root / "pub" / "private");
        fs::create_directories(root / "pub" / ".hidden");
        fs::create_directories(root / "pub" / "sub dir");
        fs::create_directories(root / "outside");
        write(root / "pub" / "a.png", "png");
        write(root / "pub" / "sub dir" / "b.PDF", "pdf");
        write(root / "pub" / "private" / "p.png", "p");
        write(root / "pub" / ".hidden" / "h.png", "h");
        write(root / "pub" / ".dotfile.png", "d");
        write(root / "outside" / "secret.png", "s");
        fs::create_symlink(root / "outside" / "secret.png", root / "pub" / "link.png");
        fs::create_symlink(root / "outside", root / "pub" / "linkdir");
        fs::create_symlink(root / "pub" / "a.png", root / "pub" / "inner-link.png");
        ASSERT_EQ(mkfifo((root / "pub" / "fifo.png").c_str(), 0600), 0);
        config.enabled = true;
        config.allow = {(root / "pub").string() + "/**"};
        config.deny = {(root / "pub" / "private").string() + "/**"};
    }
    static void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }
    static std::string read_all(int fd) {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }
    std::string uri(std::string_view raw) const { return "asset://localhost/" + std::string(raw); }
    // Percent-encodes every byte except letters, digits, '-', '_' and '.', including '/', so a
    // whole absolute path becomes one encoded string. buf holds "%XX" and its terminator.
    std::string enc(const fs::path& p) const {
        std::string out;
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += char(c);
            else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    }

    test_support::Scratch scratch;
    fs::path root;
    AssetProtocolConfig config;
};

// 403 means outside the scope, denied, or not a regular file; 404 means the path does not exist;
// 400 means an address that cannot be decoded or is not absolute. Links count by where they lead.
// pub/x/../private/p.png gives 404 rather than 403 because the folder x does not exist, while
// pub/./private resolves and is denied.
TEST_F(AssetProtocol, ChecksTheScopeOnCanonicalPaths) {
    std::string pub = (root / "pub").string();
    struct Case {
        std::string raw;   // after "asset://localhost/"
        int status;        // 200: served
    } cases[] = {
        {enc(root / "pub" / "a.png"), 200},
        {enc(root / "pub" / "sub dir" / "b.PDF"), 200},
        {enc(root / "pub" / "inner-link.png"), 200},
        {enc(root / "pub" / "a.png") + "?v=1", 200},
        {enc(root / "pub" / "missing.png"), 404},
        {enc(root / "outside" / "secret.png"), 403},
        {enc(root / "pub" / ".." / "outside" / "secret.png"), 403},
        {enc(pub) + "%2F%2e%2e%2Foutside%2Fsecret.png", 403},
        {enc(pub) + "%2F%2E%2E%2Foutside%2Fsecret.png", 403},
        {enc(root / "pub" / "link.png"), 403},
        {enc(root / "pub" / "linkdir" / "secret.png"), 403},
        {enc(root / "pub" / "private" / "p.png"), 403},
        {enc(root / "pub" / "x" / ".." / "private" / "p.png"), 404},
        {enc(root / "pub" / "." / "private" / "p.png"), 403},
        {enc(root / "pub" / ".hidden" / "h.png"), 200},
        {enc(root / "pub" / ".dotfile.png"), 200},
        {enc(root / "pub" / "fifo.png"), 403},
        {enc(root / "pub" / "sub dir"), 403},
        {"relative%2Fa.png", 400},
        {enc(root / "pub" / "a.png") + "%", 400},
        {enc(root / "pub" / "a.png") + "%00.png", 400},
        {enc(root / "pub" / "a.png") + "%zz", 400},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto r = resolve_local_asset(uri(c.raw), config);
        if (c.status == 200) {
            ASSERT_TRUE(r) << r.error().reason;
            EXPECT_TRUE(r->path.starts_with(pub + "/"));
        } else {
            ASSERT_FALSE(r) << r->path;
            EXPECT_EQ(r.error().status, c.status) << r.error().reason;
        }
    }
    auto a = resolve_local_asset(uri(enc(root / "pub" / "a.png")), config);
    // Reading the returned descriptor shows that the file that was checked is the one handed back,
    // and size is that file's 3 bytes.
    EXPECT_EQ(a->size, 3u);
    EXPECT_EQ(a->mime_type, "image/png");
    EXPECT_EQ(read_all(a->file.get()), "png");
    // The type comes from the file that is served, never from the name of a link to it.
    write(root / "pub" / "payload.svg", "<svg/>");
    // A relative link target resolves from the link's own folder, pub.
    fs::create_symlink("payload.svg", root / "pub" / "report.pdf");
    EXPECT_EQ(resolve_local_asset(uri(enc(root / "pub" / "report.pdf")), config)->mime_type, "image/svg+xml");
    EXPECT_EQ(resolve_local_asset(uri(enc(root / "pub" / "sub dir" / "b.PDF")), config)->mime_type, "application/pdf");
    // Another scheme is refused with 400, even for a path in scope.
    EXPECT_EQ(resolve_local_asset("other://localhost/" + enc(root / "pub" / "a.png"), config).error().status, 400);

    // With the protocol off, every path is refused with 403.
    config.enabled = false;
    EXPECT_EQ(resolve_local_asset(uri(enc(root / "pub" / "a.png")), config).error().status, 403);
}

// A folder of the scope swapped, again and again, for a link to a folder outside it while requests come in:
// what is served is only ever the file inside, or a refusal.
TEST_F(AssetProtocol, ServesNothingOutsideTheScopeWhileAFolderIsSwappedForALink) {
    // A second thread renames in a loop, so pub/swap is in turn the real folder, the link to
    // outside, or absent. Any body other than "inside" counts as a leak.
    fs::path pub = root / "pub";
    fs::create_directories(pub / "dir-real");
    write(pub / "dir-real" / "f.png", "inside");
    write(root / "outside" / "f.png", "secret");
    fs::create_symlink(root / "outside", pub / "dir-link");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::string swap = (pub / "swap").string(), real = (pub / "dir-real").string(), link = (pub / "dir-link").string();
        while (!stop.load()) {
            (void)::rename(real.c_str(), swap.c_str());
            (void)::rename(swap.c_str(), real.c_str());
            (void)::rename(link.c_str(), swap.c_str());
            (void)::rename(swap.c_str(), link.c_str());
        }
    });
    const std::string address = uri(enc(pub / "swap" / "f.png"));
    int served = 0, refused = 0, leaked = 0, requests = 0;
    // Until the swap has been seen both ways often enough, whatever the machine's load.
    for (; requests < 2'000'000 && (requests < 20'000 || served < 200 || refused < 200); ++requests) {
        auto r = resolve_local_asset(address, config);
        if (!r) {
            ++refused;
            continue;
        }
        std::string body = read_all(r->file.get());
        if (body == "inside") ++served;
        else ++leaked;
    }
    stop.store(true);
    swapper.join();
    EXPECT_EQ(leaked, 0) << "of " << requests << " requests";
    // Both outcomes must have occurred, or the swap was never actually raced.
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
}

// parse_range fails only for a range that cannot be satisfied. A header it ignores gives success
// with no range, meaning the whole file. For a 100-byte file, "bytes=-30" is first 70, length 30,
// "bytes=90-500" is cut to the 10 bytes left, and "bytes=-300" is the whole file. The last case
// has an offset of 2^30 in a 2^31-byte file.
TEST(AssetHelpers, RangesAndMimeTypes) {
    struct RangeCase {
        const char* header;
        std::uint64_t size;
        bool ok;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;   // first, length
    } ranges[] = {
        {"bytes=0-", 100, true, std::pair<std::uint64_t, std::uint64_t>{0, 100}},
        {"bytes=10-19", 100, true, std::pair<std::uint64_t, std::uint64_t>{10, 10}},
        {"bytes=90-500", 100, true, std::pair<std::uint64_t, std::uint64_t>{90, 10}},
        {"bytes=-30", 100, true, std::pair<std::uint64_t, std::uint64_t>{70, 30}},
        {"bytes=-300", 100, true, std::pair<std::uint64_t, std::uint64_t>{0, 100}},
        {"bytes=100-", 100, false, std::nullopt},
        {"bytes=-0", 100, false, std::nullopt},
        {"bytes=20-10", 100, true, std::nullopt},
        {"bytes=0-1,5-6", 100, true, std::nullopt},
        {"items=0-1", 100, true, std::nullopt},
        {"bytes=x-", 100, true, std::nullopt},
        {"bytes=1073741824-", 2147483648ull, true, std::pair<std::uint64_t, std::uint64_t>{1073741824, 1073741824}},
    };
    for (auto& c : ranges) {
        SCOPED_TRACE(c.header);
        auto r = parse_range(c.header, c.size);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(r->has_value(), c.range.has_value());
        if (c.range) {
            EXPECT_EQ((*r)->first, c.range->first);
            EXPECT_EQ((*r)->length, c.range->second);
        }
    }
    // Extension matching ignores case. A name that is only an extension, and a dot that sits in a
    // folder name, both give octet-stream.
    EXPECT_EQ(mime_type_for_path("/a/b.JPG"), "image/jpeg");
    EXPECT_EQ(mime_type_for_path("/a/b.webp"), "image/webp");
    EXPECT_EQ(mime_type_for_path("/a/b.pdf"), "application/pdf");
    EXPECT_EQ(mime_type_for_path("/a/.png"), "application/octet-stream");
    EXPECT_EQ(mime_type_for_path("/a.b/c"), "application/octet-stream");
    // Whatever the type, a frame showing the file runs no script; a PDF file goes to the PDF viewer, unhindered.
    EXPECT_EQ(asset_response_policy("application/pdf"), "");
    // Every type other than PDF gets a sandbox with default-src 'none' and no script-src, so
    // nothing in the frame runs script.
    for (auto mime : {"image/svg+xml", "text/plain", "application/octet-stream", "image/png", "text/html"}) {
        SCOPED_TRACE(mime);
        std::string policy = asset_response_policy(mime);
        EXPECT_TRUE(policy.starts_with("sandbox;")) << policy;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
    }
}

}  // namespace
}  // namespace shell
