// What the shell needs to know about an application before its first window exists: identity, windows,
// page security, the embedded pages, plug-in configuration and the command authority. Built once by the
// application, read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace shell {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// One window of the application. Values the application leaves unset keep the shell's defaults.
struct WindowConfig {
    std::string label;
    std::string page;   // key of the embedded asset table without the leading "/", e.g. "index.html"
    std::string title;
    bool create = true;            // created when the event loop starts
    bool visible = false;          // shown at creation
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool centred = true;
    bool resizable = true;
    bool closable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool focus = true;             // takes the focus when shown
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible_on_all_workspaces = false;
    bool javascript_enabled = true;

    // The window's configuration that the Linux backend does not carry out: GTK and WebKitGTK either have no
    // such switch or already behave so (the window manager draws shadows and the buttons of the frame; no
    // autofill, link previews or extensions in WebKitGTK; zoom keys and the first click are the page's). Kept
    // because they are the product's configuration, which another backend reads; nothing here reads them.
    // Nor does a transparent window show the desktop blurred behind its page (a window material): the backend
    // marks the page's root element with data-window-surface ("clear" under a compositor, else "opaque"), and
    // the style sheet then leaves out the backdrop blur and its keep-alive animation and paints the panel opaque.
    struct NotHonoured {
        bool maximizable = true;
        bool minimizable = true;
        bool shadow = true;
        bool content_protected = false;
        bool drag_drop_enabled = true;
        bool incognito = false;            // private browsing
        bool zoom_hotkeys_enabled = false;
        bool browser_extensions_enabled = false;
        bool hidden_title = false;
        bool accept_first_mouse = false;   // the first click on an inactive window also acts on its page
        bool link_previews = true;
        bool autofill = true;              // form autofill in the page
        friend bool operator==(const NotHonoured&, const NotHonoured&) = default;
    } not_honoured;

    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct AssetProtocolConfig {
    bool enabled = false;
    std::string scheme = "asset";
    std::vector<std::string> allow;   // glob patterns of absolute paths ("/**")
    std::vector<std::string> deny;
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;   // width * height * 4 bytes, row by row
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;     // empty: no pre-release part
    std::string build;   // empty: no build part
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string crate_name;   // the package name of the executable's package, such as "example-app"
};

// The embedded pages: exact-key look-up of Brotli-compressed files.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    struct Asset {
        std::string_view compressed;   // Brotli stream
        std::string_view mime_type;
    };
    // key: absolute path inside the built front end, e.g. "/index.html".
    virtual std::optional<Asset> get(std::string_view key) const = 0;
    // CSP sources (e.g. "'sha256-...'") that the policy gains when the page at `key` is served.
    virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// A scope: allowed and denied entries, each a JSON value whose meaning belongs to the plug-in.
struct Scope {
    std::vector<json::Value> allow;
    std::vector<json::Value> deny;
};

// What the authority hands a plug-in with a call it allows.
struct Grant {
    std::optional<Scope> command_scope;   // the allowing entry's command scope, if it carries one
    std::optional<Scope> global_scope;    // the plug-in's global scope, if it has one
};

// Decides whether a page may call a plug-in command. Application commands never pass through it.
class CommandAuthority {
public:
    virtual ~CommandAuthority() = default;
    // plugin: the part between "plugin:" and "|"; window_label: the calling web view's window, taken by the
    // shell from the web view itself; local_origin: the page was served by the application's own scheme.
    // Empty when the call is refused.
    virtual std::optional<Grant> resolve(std::string_view plugin, std::string_view command,
                                         std::string_view window_label, bool local_origin) const = 0;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;                     // the policy before per-page hashes
    AssetProtocolConfig asset_protocol;
    json::Value plugins;                 // plug-in configuration, keyed by plug-in name
    Icon default_window_icon;
    std::shared_ptr<const AssetSource> assets;
    std::shared_ptr<const CommandAuthority> authority;
    // Values of the build that the pages show (names, addresses of outside pages): a JSON object of texts that
    // every page reads as its bridge's `settings`.
    json::Value page_settings;

    // The development server ("http://localhost:1420/"). Only where `dev_server` is set do the windows load their
    // pages from there instead of the embedded table, and do that server's top documents count as the
    // application's own pages; only a development build's context sets it (see dev_server_origin).
    std::string dev_url;
    bool dev_server = false;

    // Configuration of the application's build and bundle that nothing at run time reads: kept because it is
    // the product's.
    struct NotHonoured {
        std::string frontend_dist;
        // The https origin of the asset protocol on web views that cannot load custom schemes, which the page
        // policy names beside "asset:" for pictures; WebKitGTK loads the scheme itself, so the policy goes without.
        std::string asset_https_origin;
        std::vector<std::string> bundle_icons;
        std::vector<std::string> external_bin;
        PackageInfo package;
    } not_honoured;
};

}  // namespace shell
