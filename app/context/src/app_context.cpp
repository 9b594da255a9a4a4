// Assembly of the application context from compiled-in values and the deployment settings of the build.
#include "varlo_context/app_context.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "base/base64.hpp"
#include "varlo_context/deploy.hpp"
#include "varlo_context/permissions.hpp"
#include "varlo_context/release.hpp"

namespace varlo {

namespace detail {
// Supplies the raw bytes of the default window icon; default_window_icon_rgba views them as
// std::uint8_t, and try_build_app_context checks that there are exactly 32 x 32 x 4 of them.
std::span<const unsigned char> default_icon_blob();   // generated from app/icons/32x32.rgba
}

namespace {

constexpr std::string_view product_name = "varlo";
constexpr std::string_view identifier = "com.ostrel.varlo";
constexpr std::string_view dev_address = "http://localhost:1420/";
constexpr std::string_view description = "varlo desktop \xe2\x80\x94 fast local file search";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses one dot-separated number of a version. text is the whole version, used only in the error
// message. An empty part or a leading zero fails, so "01" is rejected while "0" is accepted.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view text) {
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        return std::unexpected("invalid version \"" + std::string(text) + "\"");
    std::uint64_t v = 0;
    for (char c : part) {
        if (!is_digit(c)) return std::unexpected("invalid version \"" + std::string(text) + "\"");
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Rejects the digit before v * 10 + d could pass UINT64_MAX. With v = 1844674407370955161
        // and d = 6, (UINT64_MAX - 6) / 10 is 1844674407370955160, which is less than v, so the
        // number fails instead of wrapping.
        if (v > (UINT64_MAX - d) / 10) return std::unexpected("version number too large in \"" + std::string(text) + "\"");
        v = v * 10 + d;
    }
    return v;
}

// Checks a pre-release or build part. It must be one or more dot-separated identifiers, each
// non-empty and made only of ASCII letters, digits and '-'. So "rc.1" passes, while "", "rc..1"
// and "rc." fail.
bool valid_identifiers(std::string_view s) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find('.', start);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view id = s.substr(start, end - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
        if (end == s.size()) return true;
        start = end + 1;
    }
}

}  // namespace

// The build part is split off at the first '+' before the pre-release part is split at the first
// '-' of what remains. "1.2.3-rc.1+b.5" gives build "b.5", pre "rc.1" and core "1.2.3". A '-'
// after the '+' therefore belongs to the build part.
std::expected<shell::SemVer, std::string> parse_semver(std::string_view text) {
    std::string_view core = text;
    shell::SemVer v;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build)) return std::unexpected("invalid build part in \"" + std::string(text) + "\"");
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre)) return std::unexpected("invalid pre-release part in \"" + std::string(text) + "\"");
        core = core.substr(0, dash);
    }
    const std::size_t d1 = core.find('.');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
        return std::unexpected("invalid version \"" + std::string(text) + "\"");
    auto major = parse_number(core.substr(0, d1), text);
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
    auto patch = parse_number(core.substr(d2 + 1), text);
    // All three numbers are parsed first, but only one error comes back: the major's if it failed,
    // otherwise the minor's, otherwise the patch's.
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
    const auto fail = [&](const char* why) { return std::unexpected("invalid URL \"" + std::string(text) + "\": " + why); };
    Url u;
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) return fail("no scheme");
    u.scheme = std::string(text.substr(0, sep));
    if (u.scheme != "http" && u.scheme != "https") return fail("not an http address");
    std::string_view rest = text.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#'. With none of them, the path is "/".
    const std::size_t path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    u.path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
    if (u.path.front() != '/') u.path = "/" + u.path;
    if (authority.find('@') != std::string_view::npos) return fail("user part not expected");
    // The port follows the last colon of the authority. At most five digits keep value below
    // 100000, so it cannot overflow before the 1 to 65535 range check.
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return fail("bad port");
        unsigned value = 0;
        for (char c : port) {
            if (!is_digit(c)) return fail("bad port");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return fail("bad port");
        u.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return fail("no host");
    // A host may hold only ASCII letters, digits, '-' and '.'. A bracketed address such as "[::1]"
    // is therefore rejected as a bad host.
    for (char c : authority)
        if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.'))
            return fail("bad host");
    u.host = std::string(authority);
    // The blank and control character check runs over the whole text, and only after the other
    // checks. A text that fails an earlier check reports that reason instead.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("blank or control character");
    return u;
}

// The main window is the undecorated, always-on-top search panel kept off the taskbar. The
// settings window keeps the default decorations. Both start hidden and are returned in the order
// main, settings.
std::vector<shell::WindowConfig> app_windows() {
    shell::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "varlo";
    main.create = true;
    main.visible = false;
    main.inner_size = {760, 520};
    main.min_inner_size = shell::Size{600, 400};
    main.decorations = false;
    // The search panel draws its own rounded, translucent frame.
    main.transparent = true;
    main.always_on_top = true;
    main.skip_taskbar = true;

    shell::WindowConfig settings;
    settings.label = "settings";
    settings.page = "index.html";
    settings.title = "varlo Settings";
    settings.create = true;
    settings.visible = false;
    settings.inner_size = {600, 700};
    settings.min_inner_size = shell::Size{500, 500};

    // Settings that both windows share are written through pointers to the two locals, so each
    // window gets the same values before being copied into the result.
    for (shell::WindowConfig* w : {&main, &settings}) {
        w->max_inner_size.reset();
        w->centred = true;
        w->resizable = w->closable = true;
        w->always_on_bottom = false;
        w->focus = w->focusable = true;
        w->fullscreen = w->maximized = false;
        w->visible_on_all_workspaces = false;
        w->javascript_enabled = true;
        // The product's configuration that the Linux backend does not carry out (see shell::WindowConfig).
        auto& other = w->not_honoured;
        other.maximizable = other.minimizable = true;
        other.shadow = true;
        other.content_protected = false;
        other.hidden_title = other.accept_first_mouse = false;
        other.drag_drop_enabled = true;
        other.incognito = false;
        other.zoom_hotkeys_enabled = other.browser_extensions_enabled = false;
        other.link_previews = true;
        other.autofill = true;
    }
    return {main, settings};
}

std::string content_security_policy() {
    // The pictures come through the asset scheme, which WebKitGTK loads itself. The https origin under which a
    // web view that cannot load custom schemes would be served them (asset_https_origin) is left out: nothing
    // here is served from it, and a page's picture with that address would reach whatever answers on the
    // loopback's https port.
    return "default-src 'self'; img-src 'self' asset:; style-src 'self' 'unsafe-inline'; script-src 'self'"
           // The preview embeds PDF files as objects loaded through the asset protocol; WebKit blocks such an
           // object unless the policy names its source.
           "; object-src 'self' asset:";
}

std::string update_endpoint() {
    return "https://" + std::string(deploy::update_host) + "/" + std::string(deploy::update_account) +
           "/varlo-app/releases/latest/download/latest.json";
}

// Base64-encodes the key file's whole text, headers included, rather than extracting the key from
// it.
std::string update_public_key_setting(std::string_view public_key_file_text) {
    return base::base64_encode(public_key_file_text);
}

// The updater's pubkey is derived from the release object's key file, so linking another release
// identity changes the key that updates are checked against.
json::Value plugin_configuration() {
    return json::Object{
        {"fs", json::Object{{"requireLiteralLeadingDot", false}}},
        {"opener", json::Object{{"requireLiteralLeadingDot", false}}},
        {"updater", json::Object{{"endpoints", json::Array{update_endpoint()}},
                                 {"pubkey", update_public_key_setting(release::update_public_key_file())}}},
    };
}

json::Value page_settings() {
    auto text = [](std::string_view v) { return json::Value(std::string(v)); };
    return json::Object{
        {"repositoryUrl", text(deploy::repository_url)},
        {"keyServiceName", text(deploy::key_service_name)},
        {"keyServiceKeyPrefix", text(deploy::key_service_key_prefix)},
        {"keyServiceUrl", text(deploy::key_service_url)},
        {"keyServiceDomain", text(deploy::key_service_domain)},
    };
}

std::span<const std::uint8_t> default_window_icon_rgba() {
    const auto blob = detail::default_icon_blob();
    return {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()};
}

// The steps run in a fixed order, and the first failure returns with its own prefix: development
// address, package version, permission set, icon size, and finally the asset table. Nothing partly
// built is returned on failure.
std::expected<shell::AppContext, std::string> try_build_app_context(std::shared_ptr<const shell::AssetSource> assets) {
    shell::AppContext ctx;
    ctx.product_name = product_name;
    const std::string_view version = release::version();
    ctx.version = version;
    ctx.identifier = identifier;
    ctx.windows = app_windows();
    ctx.csp = content_security_policy();
    ctx.asset_protocol.enabled = true;
    ctx.asset_protocol.scheme = "asset";
    ctx.asset_protocol.allow = {"/**"};

    // The address is parsed only to validate it. dev_url stores the original text, not a form
    // rebuilt from the Url.
    auto dev = parse_url(dev_address);
    if (!dev) return std::unexpected("development address: " + dev.error());
    ctx.dev_url = std::string(dev_address);
    // Only a development build loads its pages from there.
    ctx.dev_server = deploy::development_build;

    // The build's and the bundle's configuration, which nothing at run time reads.
    auto& build = ctx.not_honoured;
    build.frontend_dist = "../ui/dist";
    build.asset_https_origin = "https://asset.localhost";
    build.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
    build.external_bin = {"binaries/varlo", "binaries/varlo-ocr"};
    ctx.plugins = plugin_configuration();
    ctx.page_settings = page_settings();

    // The version string goes into ctx.version before it is parsed. The parsed SemVer is used only
    // for the package information, and a version that does not parse fails the whole build.
    auto semver = parse_semver(version);
    if (!semver) return std::unexpected("package version: " + semver.error());
    build.package.name = product_name;
    build.package.version = *semver;
    build.package.authors = {std::string(deploy::author)};
    build.package.description = description;
    build.package.crate_name = "varlo-desktop";

    // Resolution fails on an unknown reference or a bad window label, and that failure ends the
    // build. The manifest table is shared with the authority, which exposes it through
    // manifests().
    auto manifests = std::make_shared<const permissions::ManifestTable>(permissions::build_manifest_table());
    auto resolved = permissions::resolve(*manifests, permissions::app_capability());
    if (!resolved) return std::unexpected("permission set: " + resolved.error());
    ctx.authority = std::make_shared<const permissions::CapabilityAuthority>(std::move(manifests), std::move(*resolved));

    const auto icon = default_window_icon_rgba();
    // 32 x 32 pixels at 4 bytes each is 4096 bytes. A blob of any other length fails instead of
    // being stored as a malformed icon.
    if (icon.size() != 32u * 32u * 4u) return std::unexpected("default window icon is not 32 x 32 RGBA");
    ctx.default_window_icon = shell::Icon{32, 32, std::vector<std::uint8_t>(icon.begin(), icon.end())};

    if (!assets) return std::unexpected("no embedded asset table");
    ctx.assets = std::move(assets);
    return ctx;
}

// Throwing form of try_build_app_context: the error text becomes the std::runtime_error message,
// and a success is moved out of the expected.
shell::AppContext build_app_context(std::shared_ptr<const shell::AssetSource> assets) {
    auto ctx = try_build_app_context(std::move(assets));
    if (!ctx) throw std::runtime_error(ctx.error());
    return std::move(*ctx);
}

}  // namespace varlo
