// What the files of the Linux backend share: the backend itself, its windows, and the helpers that one concern
// offers another. Private to the backend; nothing outside shell/gtk/src includes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glib_holders.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace shell::gtk {

template <class T>
using GObj = glib::GObjectPtr<T>;

struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

class GtkBackend;

struct NativeWindow {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;   // a toplevel: GTK owns it until it is destroyed
    WebKitWebView* view = nullptr;
    GObj<WebKitUserContentManager> content;
    bool local_origin = false;     // whether the committed document came from the page scheme
    std::string bridge_secret;     // known only to the relay in the top frame's bridge world
    struct Press {
        bool valid = false;
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    } press;
    // The key presses that the web view has lately been given, to tell its own second pass of a key press from
    // a new one (see on_key_press).
    struct KeySeen {
        guint32 time = 0;
        guint16 code = 0;
        guint state = 0;
        guint keyval = 0;
        friend bool operator==(const KeySeen&, const KeySeen&) = default;
    };
    std::array<KeySeen, 32> keys_seen{};
    std::size_t next_key_seen = 0;
    bool fresh_key = false;
    // Whether the window has been given the focus since it was last hidden (see on_focus_out).
    bool focused_since_hidden = false;
};

using Header = std::pair<std::string, std::string>;

// The script world that holds the message handler. No page script runs in it: only the relay (bridge_relay.cpp),
// and only in the top frame, so no frame (an <object>, an <iframe>, an SVG document) can reach the handler.
constexpr const char* bridge_world = "shell-bridge";

// 128 random bits in hex, the relay's proof that a message came through it (bridge_relay.cpp).
std::string make_bridge_secret();
// The relay script that carries the page's bridge messages to the handler, with `secret` in front
// (bridge_relay.cpp).
std::string bridge_relay_script(const std::string& secret, const std::string& dev_origin);

// A window about to hide that holds the keyboard focus leaves it to the pointer's window (focus_workarounds.cpp).
void revert_focus_to_pointer_root(GdkWindow* gdk);

// The backend: its life and main loop in gtk_backend.cpp, the windows and views in windows.cpp, the bridge's
// message handler in bridge_relay.cpp, the URI schemes in uri_schemes.cpp, the focus work-arounds in
// focus_workarounds.cpp.
class GtkBackend : public Backend {
public:
    ~GtkBackend() override;
    std::expected<void, std::string> init(const AppContext& context, BackendSink& sink) override;
    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void invoke(std::function<void()> fn) override;

    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> show(std::string_view label) override;
    std::expected<void, std::string> hide(std::string_view label) override;
    std::expected<void, std::string> focus(std::string_view label) override;
    std::expected<void, std::string> center(std::string_view label) override;
    std::expected<void, std::string> destroy(std::string_view label) override;
    std::expected<void, std::string> start_dragging(std::string_view label) override;
    std::expected<void, std::string> set_flag(std::string_view label, WindowFlag flag, bool on) override;
    bool is_visible(std::string_view label) const override;
    bool is_focused(std::string_view label) const override;
    void evaluate_script(std::string_view label, std::string script) override;
    void deliver(std::string_view label, const BridgeDelivery& delivery) override;

private:
    static void take_activation(NativeWindow* w);
    static std::expected<void, std::string> missing(std::string_view label);
    NativeWindow* find(std::string_view label) const;
    bool is_own_page(std::string_view uri) const;

    // ---- window and web view signals ----
    static gboolean on_delete(GtkWidget*, GdkEvent*, NativeWindow* w);
    static void on_destroy(GtkWidget*, NativeWindow* w);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, NativeWindow* w);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, NativeWindow* w);
    static void on_hide(GtkWidget*, NativeWindow* w);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* e, NativeWindow* w);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* e, NativeWindow* w);
    static gboolean on_key_press_passed_on(GtkWidget* view, GdkEventKey* e, NativeWindow* w);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, NativeWindow* w);
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, NativeWindow* w);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, NativeWindow* w);

    // ---- URI schemes ----
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);

    const AppContext* ctx_ = nullptr;
    std::string dev_origin_;   // the development server's origin in a development build, else empty
    BackendSink* sink_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::atomic<int> code_{0};
    std::atomic<bool> quit_requested_{false};
    GObj<WebKitWebContext> web_context_;
    // The embedded pages as served, by asset key; touched on the main thread only.
    struct CachedPage {
        std::string mime_type;
        std::string csp;
        std::unique_ptr<GBytes, BytesUnref> body;
    };
    std::map<std::string, CachedPage, std::less<>> pages_;
    std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
};

}  // namespace shell::gtk
