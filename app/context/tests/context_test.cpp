// The application context's configuration: identity, package, windows, policy, asset protocol, development
// address, bundle settings, plug-in configuration, update key and default icon.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "shell/assets.hpp"
#include "shell/scope.hpp"
#include "varlo_context/app_context.hpp"
#include "varlo_context/deploy.hpp"

namespace {

// A function-local static, so the context is built once, on the first call, and shared by every
// test.
const shell::AppContext& context() {
    static const shell::AppContext ctx = varlo::build_app_context(varlo::embedded_assets());
    return ctx;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A buffer as long as the text is always enough, since decoding never lengthens it. Malformed text
// returns an empty string, and with no ignore list no character is skipped.
std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

TEST(AppContext, IdentityAndPackage) {
    const auto& c = context();
    EXPECT_EQ(c.product_name, "varlo");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.identifier, "com.ostrel.varlo");
    EXPECT_EQ(c.not_honoured.package.name, "varlo");
    EXPECT_EQ(c.not_honoured.package.crate_name, "varlo-desktop");
    EXPECT_EQ(c.not_honoured.package.version, (shell::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(c.not_honoured.package.authors, std::vector<std::string>{std::string(varlo::deploy::author)});
    EXPECT_EQ(c.not_honoured.package.description, "varlo desktop \u2014 fast local file search");
    // 40 bytes for 38 characters, because the em dash takes three bytes in UTF-8.
    EXPECT_EQ(c.not_honoured.package.description.size(), 40u);
}

// One window property: a getter that renders it as text, and its expected text for the main and
// settings windows.
struct WindowRow {
    const char* property;
    std::function<std::string(const shell::WindowConfig&)> get;
    const char* main;
    const char* settings;
};

// Text forms for the table, so that every row compares strings; an absent size reads "none".
std::string yes(bool b) { return b ? "yes" : "no"; }
std::string size(const std::optional<shell::Size>& s) {
    if (!s) return "none";
    std::ostringstream o;
    o << s->width << "x" << s->height;
    return o.str();
}

TEST(AppContext, WindowTable) {
    using W = shell::WindowConfig;
    const WindowRow rows[] = {
        {"label", [](const W& w) { return w.label; }, "main", "settings"},
        {"page", [](const W& w) { return w.page; }, "index.html", "index.html"},
        {"title", [](const W& w) { return w.title; }, "varlo", "varlo Settings"},
        {"created at start", [](const W& w) { return yes(w.create); }, "yes", "yes"},
        {"visible at creation", [](const W& w) { return yes(w.visible); }, "no", "no"},
        {"inner size", [](const W& w) { return size(w.inner_size); }, "760x520", "600x700"},
        {"minimum size", [](const W& w) { return size(w.min_inner_size); }, "600x400", "500x500"},
        {"maximum size", [](const W& w) { return size(w.max_inner_size); }, "none", "none"},
        {"centred", [](const W& w) { return yes(w.centred); }, "yes", "yes"},
        {"resizable", [](const W& w) { return yes(w.resizable); }, "yes", "yes"},
        {"maximizable", [](const W& w) { return yes(w.not_honoured.maximizable); }, "yes", "yes"},
        {"minimizable", [](const W& w) { return yes(w.not_honoured.minimizable); }, "yes", "yes"},
        {"closable", [](const W& w) { return yes(w.closable); }, "yes", "yes"},
        {"decorations", [](const W& w) { return yes(w.decorations); }, "no", "yes"},
        {"transparent", [](const W& w) { return yes(w.transparent); }, "yes", "no"},
        {"always on top", [](const W& w) { return yes(w.always_on_top); }, "yes", "no"},
        {"always at the bottom", [](const W& w) { return yes(w.always_on_bottom); }, "no", "no"},
        {"kept out of the task bar", [](const W& w) { return yes(w.skip_taskbar); }, "yes", "no"},
        {"takes focus", [](const W& w) { return yes(w.focus); }, "yes", "yes"},
        {"focusable", [](const W& w) { return yes(w.focusable); }, "yes", "yes"},
        {"shadow", [](const W& w) { return yes(w.not_honoured.shadow); }, "yes", "yes"},
        {"full screen", [](const W& w) { return yes(w.fullscreen); }, "no", "no"},
        {"maximized", [](const W& w) { return yes(w.maximized); }, "no", "no"},
        {"on all workspaces", [](const W& w) { return yes(w.visible_on_all_workspaces); }, "no", "no"},
        {"content protected", [](const W& w) { return yes(w.not_honoured.content_protected); }, "no", "no"},
        {"hidden title", [](const W& w) { return yes(w.not_honoured.hidden_title); }, "no", "no"},
        {"first click activates", [](const W& w) { return yes(w.not_honoured.accept_first_mouse); }, "no", "no"},
        {"file drop", [](const W& w) { return yes(w.not_honoured.drag_drop_enabled); }, "yes", "yes"},
        {"private browsing", [](const W& w) { return yes(w.not_honoured.incognito); }, "no", "no"},
        {"zoom hot keys", [](const W& w) { return yes(w.not_honoured.zoom_hotkeys_enabled); }, "no", "no"},
        {"browser extensions", [](const W& w) { return yes(w.not_honoured.browser_extensions_enabled); }, "no", "no"},
        {"scripts", [](const W& w) { return yes(w.javascript_enabled); }, "yes", "yes"},
        {"link previews", [](const W& w) { return yes(w.not_honoured.link_previews); }, "yes", "yes"},
        {"form autofill", [](const W& w) { return yes(w.not_honoured.autofill); }, "yes", "yes"},
    };
    // The rows check index 0 as the main window and index 1 as the settings window.
    const auto& windows = context().windows;
    ASSERT_EQ(windows.size(), 2u);
    for (const WindowRow& r : rows) {
        EXPECT_EQ(r.get(windows[0]), r.main) << "main: " << r.property;
        EXPECT_EQ(r.get(windows[1]), r.settings) << "settings: " << r.property;
    }
}

TEST(AppContext, ContentSecurityPolicy) {
    // The asset protocol's https origin is the product's, but no page here loads from it: a picture with that
    // address would go to the loopback's https port.
    EXPECT_EQ(context().not_honoured.asset_https_origin, "https://asset.localhost");
    const std::string base =
        "default-src 'self'; img-src 'self' asset:; style-src 'self' 'unsafe-inline'; script-src 'self'";
    // The PDF preview's objects load through the asset protocol, which the policy has to name.
    EXPECT_EQ(context().csp, base + "; object-src 'self' asset:");
    // No https source of any kind appears anywhere in the policy.
    EXPECT_EQ(context().csp.find("https:"), std::string::npos);
}

TEST(AppContext, AssetProtocolReachesEveryAbsolutePathIncludingDotFolders) {
    const auto& a = context().asset_protocol;
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.scheme, "asset");
    EXPECT_EQ(a.allow, std::vector<std::string>{"/**"});
    EXPECT_TRUE(a.deny.empty());
    // Asked of the shell's own check, so that what this test says is what the asset protocol does.
    for (const char* p : {"/", "/home/u/Pictures/a.png", "/home/u/.cache/thumb.png", "/home/u/.local/share/x/.y/p.pdf"})
        EXPECT_TRUE(shell::asset_scope_allows(a, p)) << p;
    EXPECT_FALSE(shell::asset_scope_allows(a, "/home/u/../../etc/shadow"));
}

TEST(AppContext, DevelopmentAddressAndBundle) {
    const auto& c = context();
    auto url = varlo::parse_url(c.dev_url);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->port, 1420);
    EXPECT_EQ(url->path, "/");
    // Only a development build loads its pages from there; the shell takes the address for one.
    EXPECT_EQ(c.dev_server, varlo::deploy::development_build);
    // A non-development build must give an origin that is present but empty; an absent one would
    // show "?" and fail.
    EXPECT_EQ(shell::dev_server_origin(c).value_or("?"), c.dev_server ? "http://localhost:1420" : "");
    // A default context with only the address and the flag set shows that the origin drops the
    // address's "/" path.
    shell::AppContext dev;
    dev.dev_url = c.dev_url;
    dev.dev_server = true;
    EXPECT_EQ(shell::dev_server_origin(dev).value_or("?"), "http://localhost:1420");
    EXPECT_EQ(c.not_honoured.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
    // The icons the bundle names are files of the application folder.
    for (const auto& icon : c.not_honoured.bundle_icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VARLO_SOURCE_DIR) / "app" / icon)) << icon;
    EXPECT_EQ(c.not_honoured.external_bin, (std::vector<std::string>{"binaries/varlo", "binaries/varlo-ocr"}));
}

TEST(AppContext, PluginConfiguration) {
    const json::Value& p = context().plugins;
    ASSERT_TRUE(p.is_object());
    ASSERT_EQ(p.as_object().size(), 3u);
    for (const char* name : {"fs", "opener"}) {
        const json::Value* v = p.find(name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(*v, json::Value(json::Object{{"requireLiteralLeadingDot", false}})) << name;
    }
    const json::Value* updater = p.find("updater");
    ASSERT_TRUE(updater);
    ASSERT_EQ(updater->as_object().size(), 2u);
    const json::Value* endpoints = updater->find("endpoints");
    ASSERT_TRUE(endpoints && endpoints->is_array());
    EXPECT_EQ(*endpoints, json::Value(json::Array{"https://" + std::string(varlo::deploy::update_host) + "/" +
                                                  std::string(varlo::deploy::update_account) +
                                                  "/varlo-app/releases/latest/download/latest.json"}));
    const std::string* pubkey = updater->find_string("pubkey");
    ASSERT_TRUE(pubkey);
    EXPECT_EQ(pubkey->size(), 152u);
}

TEST(AppContext, PagesGetTheBuildsSourceAddressAndKeyServiceTexts) {
    const json::Value& s = context().page_settings;
    ASSERT_TRUE(s.is_object());
    const std::pair<const char*, std::string_view> expected[] = {
        {"repositoryUrl", varlo::deploy::repository_url},
        {"keyServiceName", varlo::deploy::key_service_name},
        {"keyServiceKeyPrefix", varlo::deploy::key_service_key_prefix},
        {"keyServiceUrl", varlo::deploy::key_service_url},
        {"keyServiceDomain", varlo::deploy::key_service_domain},
    };
    // Exactly the five keys below, and none other.
    EXPECT_EQ(s.as_object().size(), std::size(expected));
    for (const auto& [key, value] : expected) {
        const std::string* text = s.find_string(key);
        ASSERT_TRUE(text) << key;
        EXPECT_EQ(*text, value) << key;
    }
    // A key page's link names a domain.
    EXPECT_TRUE(varlo::deploy::key_service_url.empty() || !varlo::deploy::key_service_domain.empty());
}

TEST(AppContext, UpdateKeyIsAMinisignPublicKeyFile) {
    ASSERT_GE(sodium_init(), 0);
    const std::string* pubkey = context().plugins.find("updater")->find_string("pubkey");
    ASSERT_TRUE(pubkey);
    const std::string file = base64_decode(*pubkey);
    EXPECT_EQ(file, varlo::deploy::update_public_key_file);
    const auto nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    std::string key_line = file.substr(nl + 1);
    // The file's trailing newline is dropped before decoding, so only the key line's own
    // characters are base64-decoded.
    if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
    const std::string key = base64_decode(key_line);
    // Algorithm "Ed", an 8-byte key id and a 32-byte Ed25519 public key.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");

    // The same packaging of the tests' own key pair.
    const std::string test_pub = read_file(VARLO_TEST_UPDATE_PUBKEY);
    // The tests' own public key file is packaged the same way as the embedded setting, and
    // decoding the setting must give the file back unchanged.
    const std::string setting = varlo::update_public_key_setting(test_pub);
    EXPECT_EQ(setting.size(), 152u);
    EXPECT_EQ(base64_decode(setting), test_pub);
}

TEST(AppContext, DefaultWindowIcon) {
    const shell::Icon& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels of 4 RGBA bytes each make 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The fourth byte of each pixel is its alpha; for (16, 16) the offset is (16·32 + 16)·4 + 3 =
    // 2115.
    const auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);     // rounded corner
    EXPECT_EQ(alpha(16, 16), 255);  // inside
}

// Refused cases: too few or too many parts, a leading zero, a non-digit part, an empty pre-release
// after "-", an empty text, and a part too large for its field.
TEST(SemVer, ParsesAndRefuses) {
    struct {
        const char* text;
        bool ok;
        shell::SemVer v;
    } cases[] = {
        {"0.1.0", true, {0, 1, 0, "", ""}},
        {"10.20.30", true, {10, 20, 30, "", ""}},
        {"1.2.3-beta.1+build.5", true, {1, 2, 3, "beta.1", "build.5"}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"01.2.3", false, {}},
        {"1.x.3", false, {}},
        {"1.2.3-", false, {}},
        {"", false, {}},
        {"99999999999999999999.0.0", false, {}},
    };
    for (const auto& c : cases) {
        auto v = varlo::parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        // Values are only compared when the text both parsed and was expected to.
        if (v && c.ok) {
            EXPECT_EQ(*v, c.v) << c.text;
        }
    }
}

// Refused: port 0 and port 70000, an ftp scheme, an empty host, user information, a space in the
// host and a missing scheme.
TEST(Url, ParsesDevelopmentAddresses) {
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"http://localhost:1420/", true}, {"https://example.org", true}, {"http://localhost:0/", false},
        {"http://localhost:70000/", false}, {"ftp://localhost/", false}, {"http://:80/", false},
        {"http://user@host/", false}, {"http://local host/", false}, {"localhost:1420", false},
    };
    for (const auto& c : cases) EXPECT_EQ(varlo::parse_url(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
