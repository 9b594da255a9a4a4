// The Linux backend: GTK windows with one WebKit web view each, the page and asset URI schemes, the bridge's
// script message handler, and the GLib main loop.
#include "shell/gtk/gtk_backend.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "activation.hpp"
#include "bounded_stream.hpp"
#include "glib_holders.hpp"
#include "page_policy.hpp"
#include "shell/assets.hpp"
#include "json/writer.hpp"
#include "shell/wire.hpp"
#include "window_labels.hpp"

namespace {

// Whether the X keyboard focus is in `gdk`'s toplevel or one of its children (GDK keeps the focus in a child).
bool x_focus_in(Display* d, Window self, Window focus) {
    const Window root = DefaultRootWindow(d);
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
        if (w == self) return true;
        Window r = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

// A window about to hide that holds the keyboard focus leaves it to the pointer's window, not to nobody.
//
// GTK takes the focus with "revert to parent": when the window goes, the focus falls to the window manager's
// frame with "revert to none", and to none at all when the frame goes, until the window manager gives it to some
// window. Meanwhile the X server drops every key, the hot key's presses among them: a user who hides the panel
// and at once presses the hot key again would see nothing happen. Keeping the focus where it is, but reverting
// to the pointer's root, hands the keys to the window under the pointer, and the hot key's grab on the root
// window sees them, until the window manager has chosen.
void revert_focus_to_pointer_root(GdkWindow* gdk) {
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    // Held, so that the focus cannot move between the question and the change: the change must not take the
    // focus back from a window that has just been given it.
    XGrabServer(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (revert != RevertToPointerRoot && x_focus_in(d, GDK_WINDOW_XID(gdk), focus))
        XSetInputFocus(d, focus, RevertToPointerRoot, CurrentTime);
    XUngrabServer(d);
    XFlush(d);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

namespace shell::gtk {
namespace {

template <class T>
using GObj = glib::GObjectPtr<T>;
using ErrorPtr = glib::GErrorPtr;
using glib::error_text;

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

// The script world that holds the message handler. No page script runs in it: only the relay below, and only in
// the top frame, so no frame (an <object>, an <iframe>, an SVG document) can reach the handler.
constexpr const char* bridge_world = "shell-bridge";

// 128 random bits in hex, the relay's proof that a message came through it.
std::string make_bridge_secret() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[shell] no random bytes for the bridge: %s\n", std::strerror(errno));
            std::abort();
        }
        got += std::size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The relay, run at document start in the top frame's bridge world: it passes on what the page's own bridge
// posts (a DOM event on the top document, which no frame of another origin can dispatch) to the handler, with
// the secret in front. It stays silent in a document that is not one of the application's pages (in a
// development build, those of the development server count as the application's).
std::string bridge_relay_script(const std::string& secret, const std::string& dev_origin) {
    std::string s = R"JS((function () {
  if (window.top !== window || (location.protocol !== ')JS";
    s += page_scheme;
    s += ":'";
    if (!dev_origin.empty()) s += " && location.origin !== " + json::write(json::Value(dev_origin));
    s += R"JS()) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var secret = ')JS";
    s += secret;
    s += R"JS(';
  document.addEventListener(')JS";
    s += bridge_post_event;
    s += R"JS(', function (e) {
    if (typeof e.detail === 'string') handler.postMessage(secret + e.detail);
  }, true);
})();
)JS";
    return s;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GInputStream* stream, gint64 length,
            const std::vector<Header>& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& mime, const std::string& body,
                 const std::vector<Header>& headers) {
    std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new(body.data(), body.size()));
    GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish(request, status, mime, stream.get(), gint64(body.size()), headers);
}

class GtkBackend : public Backend {
public:
    ~GtkBackend() override {
        // The core is going away with us: nothing may reach it from here on.
        auto windows = std::move(windows_);
        for (auto& [label, w] : windows) {
            g_signal_handlers_disconnect_by_data(w->window, w.get());
            g_signal_handlers_disconnect_by_data(w->view, w.get());
            g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
            gtk_widget_destroy(w->window);
        }
        if (loop_) g_main_loop_unref(loop_);
    }

    std::expected<void, std::string> init(const AppContext& context, BackendSink& sink) override {
        ctx_ = &context;
        sink_ = &sink;
        auto dev = dev_server_origin(context);
        if (!dev) return std::unexpected(dev.error());
        dev_origin_ = std::move(*dev);
        if (!dev_origin_.empty())
            std::fprintf(stderr,
                         "[shell] development build: the pages come from %s/ and not from the program. Whatever "
                         "answers there is taken for the application's own pages: it gets every command, and no "
                         "page policy of the program applies to it.\n",
                         dev_origin_.c_str());
        // Global hot keys, keeping a window above the others and placing it exist only on X11: under a Wayland
        // session the windows go through XWayland, and only a session without it runs on Wayland itself. What
        // the user chose in GDK_BACKEND stands.
        if (const char* chosen = std::getenv("GDK_BACKEND"); chosen == nullptr || *chosen == '\0')
            gdk_set_allowed_backends("x11,*");
        if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
        web_context_.reset(webkit_web_context_new());
        // The pages come from memory and local files: a browser's memory cache of past resources (the preview's
        // pictures of earlier searches, among them) would only grow the web process.
        webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
        std::string pages(page_scheme);
        webkit_web_context_register_uri_scheme(web_context_.get(), pages.c_str(), &GtkBackend::on_page_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, pages.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pages.c_str());
        if (context.asset_protocol.enabled) {
            const std::string& scheme = context.asset_protocol.scheme;
            if (scheme.empty() || scheme == pages) return std::unexpected("invalid asset protocol scheme " + scheme);
            webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &GtkBackend::on_asset_request, this,
                                                   nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
        return {};
    }

    int run(std::function<void()> ready) override {
        invoke(std::move(ready));
        if (!quit_requested_.load()) g_main_loop_run(loop_);
        return code_.load();
    }

    void quit(int code) override {
        code_.store(code);
        quit_requested_.store(true);
        if (loop_) g_main_loop_quit(loop_);
    }

    void invoke(std::function<void()> fn) override {
        auto* f = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                try {
                    (*static_cast<std::function<void()>*>(p))();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[shell] main-loop task failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "[shell] main-loop task failed\n");
                }
                return G_SOURCE_REMOVE;
            },
            f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    std::expected<void, std::string> create_window(const WindowSpec& spec) override {
        const WindowConfig& cfg = spec.config;
        if (windows_.count(cfg.label)) return std::unexpected("window " + cfg.label + " exists already");
        auto w = std::make_unique<NativeWindow>();
        w->backend = this;
        w->label = cfg.label;
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(win);
        w->window = win;
        set_window_label(win, cfg.label);
        gtk_window_set_title(gw, cfg.title.c_str());
        gtk_window_set_default_size(gw, int(cfg.inner_size.width), int(cfg.inner_size.height));
        GdkGeometry geometry{};
        int hints = 0;
        if (cfg.min_inner_size) {
            geometry.min_width = int(cfg.min_inner_size->width);
            geometry.min_height = int(cfg.min_inner_size->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (cfg.max_inner_size) {
            geometry.max_width = int(cfg.max_inner_size->width);
            geometry.max_height = int(cfg.max_inner_size->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints) gtk_window_set_geometry_hints(gw, nullptr, &geometry, GdkWindowHints(hints));
        gtk_window_set_resizable(gw, cfg.resizable);
        gtk_window_set_decorated(gw, cfg.decorations);
        gtk_window_set_deletable(gw, cfg.closable);
        gtk_window_set_keep_above(gw, cfg.always_on_top);
        gtk_window_set_keep_below(gw, cfg.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(gw, cfg.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, cfg.skip_taskbar);
        gtk_window_set_focus_on_map(gw, cfg.focus);
        gtk_window_set_accept_focus(gw, cfg.focusable);
        if (cfg.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
        if (cfg.visible_on_all_workspaces) gtk_window_stick(gw);
        if (cfg.maximized) gtk_window_maximize(gw);
        if (cfg.fullscreen) gtk_window_fullscreen(gw);
        // A window is transparent only where a compositor blends it over the desktop: on a screen without one, an
        // RGBA visual shows black wherever the page is transparent (a panel's rounded corners).
        GdkScreen* screen = gtk_widget_get_screen(win);
        GdkVisual* rgba = cfg.transparent && gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
        if (rgba) {
            gtk_widget_set_visual(win, rgba);
            gtk_widget_set_app_paintable(win, TRUE);
        }

        // The X window is made now, hidden, so that the first show costs no more than a later one. It is made
        // before the web view goes in: a window made after its view was added leaves the view's page unloaded.
        gtk_widget_realize(win);
        w->content.reset(webkit_user_content_manager_new());
        // The page's bridge lives in the top frame's page world, where the page's scripts use it; the message
        // handler lives in a world of its own, which only the relay of the top frame reaches.
        w->bridge_secret = make_bridge_secret();
        WebKitUserScript* relay = webkit_user_script_new_for_world(
            bridge_relay_script(w->bridge_secret, dev_origin_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content.get(), relay);
        webkit_user_script_unref(relay);
        WebKitUserScript* script =
            webkit_user_script_new(spec.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content.get(), script);
        webkit_user_script_unref(script);
        // The page learns what lies behind it: "clear", the desktop as it is (no material to blur), or "opaque",
        // nothing (the window cannot be transparent).
        WebKitUserScript* surface = webkit_user_script_new(
            rgba ? "document.documentElement.setAttribute('data-window-surface', 'clear');"
                 : "document.documentElement.setAttribute('data-window-surface', 'opaque');",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content.get(), surface);
        webkit_user_script_unref(surface);
        // Connected before the name is registered, so that no early message is missed.
        g_signal_connect(w->content.get(), "script-message-received::ipc", G_CALLBACK(&GtkBackend::on_script_message), w.get());
        if (!webkit_user_content_manager_register_script_message_handler_in_world(w->content.get(), "ipc", bridge_world)) {
            g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
            gtk_widget_destroy(win);
            return std::unexpected("cannot register the bridge for window " + cfg.label);
        }

        // The view is made with its settings. A view whose hardware-acceleration policy changes after it was
        // made, in a web process that another view shares, no longer scrolls with the mouse wheel (keys still
        // scroll its page): the settings window's page could not be wheeled.
        GObj<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_javascript(settings.get(), cfg.javascript_enabled);
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
        // The pages are small and mostly still: painting them on the CPU into shared memory keeps the web process
        // about 110 MB smaller than a GL context does where the GL is a software one (no GPU, a virtual display).
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // A debugging aid: the pages' console goes to standard output when asked for.
        if (const char* c = std::getenv("VARLO_SHELL_CONSOLE"); c && *c == '1')
            webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);

        // Every window after the first is related to the first one, so that all of them share one web process:
        // the windows show the same application, and a web process of its own per window costs tens of MB.
        // A related view takes the first one's web context (the same one) and may not be given one as well.
        WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
        w->view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->content.get(),
                                                         "settings", settings.get(), "related-view", related, nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                         "user-content-manager", w->content.get(), "settings",
                                                         settings.get(), nullptr));
        if (rgba) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
        }
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));

        NativeWindow* nw = w.get();
        g_signal_connect(win, "delete-event", G_CALLBACK(&GtkBackend::on_delete), nw);
        g_signal_connect(win, "destroy", G_CALLBACK(&GtkBackend::on_destroy), nw);
        g_signal_connect(win, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), nw);
        g_signal_connect(win, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), nw);
        g_signal_connect(win, "hide", G_CALLBACK(&GtkBackend::on_hide), nw);
        g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press), nw);
        g_signal_connect(w->view, "key-press-event", G_CALLBACK(&GtkBackend::on_key_press), nw);
        g_signal_connect_after(w->view, "key-press-event", G_CALLBACK(&GtkBackend::on_key_press_passed_on), nw);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), nw);
        g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_gone), nw);

        std::string uri = page_address(dev_origin_, cfg.page);
        // The window shows this page and nothing else; its frames may show the application's pages and local files.
        PagePolicy policy{cfg.label, uri, {std::string(page_scheme) + "://localhost/"}};
        if (!dev_origin_.empty()) policy.frame_prefixes.push_back(dev_origin_ + "/");
        if (ctx_->asset_protocol.enabled) policy.frame_prefixes.push_back(ctx_->asset_protocol.scheme + "://localhost/");
        attach_page_policy(w->view, std::move(policy));
        webkit_web_view_load_uri(w->view, uri.c_str());
        windows_.emplace(cfg.label, std::move(w));
        if (cfg.visible) gtk_widget_show(win);
        return {};
    }

    std::expected<void, std::string> show(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        take_activation(w);
        gtk_widget_show(w->window);
        return {};
    }
    std::expected<void, std::string> hide(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        if (gtk_widget_get_visible(w->window) && gdk && GDK_IS_X11_WINDOW(gdk)) revert_focus_to_pointer_root(gdk);
        w->focused_since_hidden = false;
        gtk_widget_hide(w->window);
        return {};
    }
    std::expected<void, std::string> focus(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        take_activation(w);
        if (!gtk_widget_get_visible(w->window)) gtk_widget_show(w->window);
        // The X server's own time lets the window manager see a current request and grant the focus.
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        gtk_window_present_with_time(GTK_WINDOW(w->window), time);
        return {};
    }
    std::expected<void, std::string> center(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::unexpected(std::string("no monitor to centre on"));
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    }
    std::expected<void, std::string> destroy(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        gtk_widget_destroy(w->window);   // the destroy handler tells the core and forgets the window
        return {};
    }
    std::expected<void, std::string> start_dragging(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        if (!w->press.valid) return std::unexpected(std::string("no mouse press to start dragging from"));
        w->press.valid = false;
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), gint(w->press.button), gint(w->press.x_root),
                                   gint(w->press.y_root), w->press.time);
        return {};
    }
    std::expected<void, std::string> set_flag(std::string_view label, WindowFlag flag, bool on) override {
        auto* w = find(label);
        if (!w) return missing(label);
        GtkWindow* gw = GTK_WINDOW(w->window);
        switch (flag) {
            case WindowFlag::always_on_top: gtk_window_set_keep_above(gw, on); break;
            case WindowFlag::visible_on_all_workspaces:
                if (on) gtk_window_stick(gw);
                else gtk_window_unstick(gw);
                break;
            case WindowFlag::decorations: gtk_window_set_decorated(gw, on); break;
            case WindowFlag::skip_taskbar:
                gtk_window_set_skip_taskbar_hint(gw, on);
                gtk_window_set_skip_pager_hint(gw, on);
                break;
            case WindowFlag::resizable: gtk_window_set_resizable(gw, on); break;
        }
        return {};
    }
    bool is_visible(std::string_view label) const override {
        auto* w = find(label);
        return w && gtk_widget_get_visible(w->window);
    }
    bool is_focused(std::string_view label) const override {
        auto* w = find(label);
        return w && gtk_window_is_active(GTK_WINDOW(w->window));
    }
    void evaluate_script(std::string_view label, std::string script) override {
        auto* w = find(label);
        if (!w) return;
        webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

private:
    // A window shown or focused in answer to the desktop's activation (the hot key through the desktop's
    // portal) carries the activation's token, the startup-notification id under XWayland: it is what lets the
    // window manager hand the focus to a program that did not have it. Without a token, the time of the
    // request below does that.
    static void take_activation(NativeWindow* w) {
        const std::string& token = shell::gtk::current_activation_token();
        if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(w->window), token.c_str());
    }
    static std::expected<void, std::string> missing(std::string_view label) {
        return std::unexpected("window " + std::string(label) + " not found");
    }
    NativeWindow* find(std::string_view label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    // An address of the application's own pages: the page scheme's, or in a development build the development
    // server's.
    bool is_own_page(std::string_view uri) const {
        if (uri.starts_with(std::string(page_scheme) + "://localhost/")) return true;
        return !dev_origin_.empty() && uri.starts_with(dev_origin_ + "/");
    }

    // ---- window and web view signals ----

    static gboolean on_delete(GtkWidget*, GdkEvent*, NativeWindow* w) {
        bool allow = w->backend->sink_->on_window_event(w->label, WindowEventKind::close_requested);
        return allow ? FALSE : TRUE;   // TRUE keeps the window
    }
    static void on_destroy(GtkWidget*, NativeWindow* w) {
        GtkBackend* self = w->backend;
        std::string label = w->label;
        g_signal_handlers_disconnect_by_data(w->view, w);
        g_signal_handlers_disconnect_by_data(w->content.get(), w);
        g_signal_handlers_disconnect_by_data(w->window, w);
        auto node = self->windows_.extract(label);   // keeps `w` alive until the core has been told
        self->sink_->on_window_event(label, WindowEventKind::destroyed);
    }
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, NativeWindow* w) {
        w->focused_since_hidden = true;
        w->backend->sink_->on_window_event(w->label, WindowEventKind::focused);
        return FALSE;
    }
    // The loss of the focus that a hiding causes reaches GTK only when the X server's news of it is read, which
    // may be after the window has been shown again (a hot key pressed twice in a row): that loss belongs to the
    // showing before, and reporting it would hide the window that has just been shown. A window that has not been
    // given the focus since it was hidden can lose nothing, so such a loss is not reported.
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, NativeWindow* w) {
        if (!w->focused_since_hidden) return FALSE;
        w->backend->sink_->on_window_event(w->label, WindowEventKind::blurred);
        return FALSE;
    }
    static void on_hide(GtkWidget*, NativeWindow* w) { w->backend->sink_->on_window_event(w->label, WindowEventKind::hidden); }
    static gboolean on_button_press(GtkWidget*, GdkEventButton* e, NativeWindow* w) {
        // Remembered for a drag that the page asks for right after this press.
        if (e->type == GDK_BUTTON_PRESS && e->button == 1) w->press = {true, e->button, e->x_root, e->y_root, e->time};
        return FALSE;
    }
    // The web view handles a key press in two passes: it hands the press to the page and, when the page leaves
    // it unhandled, gives the same press to GTK again with a mark that makes the view pass the next press it sees
    // on to its parent. When the window is hidden before the page has answered (a hot key that hides the panel
    // while its modifier keys are still on their way to the page), GTK drops that second pass for the hidden
    // window and the mark stays: the first key typed after the window is shown again is passed on, and lost.
    // The view's own handler declines a press only in its second pass; a declined press that the view has never
    // been given is such a lost one, and it is given to the view again.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* e, NativeWindow* w) {
        const NativeWindow::KeySeen key{e->time, e->hardware_keycode, e->state, e->keyval};
        w->fresh_key = std::find(w->keys_seen.begin(), w->keys_seen.end(), key) == w->keys_seen.end();
        if (w->fresh_key) {
            w->keys_seen[w->next_key_seen] = key;
            w->next_key_seen = (w->next_key_seen + 1) % w->keys_seen.size();
        }
        return FALSE;
    }
    static gboolean on_key_press_passed_on(GtkWidget* view, GdkEventKey* e, NativeWindow* w) {
        if (!std::exchange(w->fresh_key, false)) return FALSE;
        GtkWidgetClass* cls = GTK_WIDGET_GET_CLASS(view);
        return cls->key_press_event ? cls->key_press_event(view, e) : FALSE;
    }
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, NativeWindow* w) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        w->local_origin = uri && w->backend->is_own_page(uri);
        w->backend->sink_->on_page_loaded(w->label);
    }
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, NativeWindow* w) {
        // The page is gone with its process: its calls can no longer be answered.
        w->local_origin = false;
        w->backend->sink_->on_page_loaded(w->label);
    }
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, NativeWindow* w) {
        // Untrusted: whatever the page posted. The window is the one whose web view received it; the secret in
        // front says that it came through the relay of the top frame, and nothing else is taken.
        JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
        if (!value || !jsc_value_is_string(value)) return;
        std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(value));
        if (!bytes) return;
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        std::string_view text(data ? data : "", size);
        const std::string& secret = w->bridge_secret;
        unsigned char differ = text.size() < secret.size() ? 1 : 0;
        for (std::size_t i = 0; i < secret.size(); ++i) differ |= (i < text.size() ? text[i] : 0) ^ secret[i];
        if (differ || secret.empty()) {
            std::fprintf(stderr, "[shell] dropped a bridge message that did not come from window %s's page\n",
                         w->label.c_str());
            return;
        }
        text.remove_prefix(secret.size());
        std::string label = w->label;   // the handler may close the window
        w->backend->sink_->on_page_message(label, text, w->local_origin);
    }

    // ---- URI schemes ----

    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string prefix = std::string(page_scheme) + "://localhost/";
        if (!uri || !std::string_view(uri).starts_with(prefix) || !self->ctx_->assets) {
            finish_text(request, 404, "text/plain", "not found", {});
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string key = asset_key(path ? path : "/");
        auto cached = self->pages_.find(key);
        if (cached == self->pages_.end()) {
            PageResponse r = serve_page(*self->ctx_->assets, self->ctx_->csp, path ? path : "/");
            if (r.status != 200) {
                finish_text(request, r.status, r.mime_type, r.body, {});
                return;
            }
            // Each page is decompressed once and then served from memory: the bytes are shared with every
            // stream that WebKit reads, never copied per request.
            auto* body = new std::string(std::move(r.body));
            CachedPage page{std::move(r.mime_type), std::move(r.csp),
                            std::unique_ptr<GBytes, BytesUnref>(g_bytes_new_with_free_func(
                                body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                body))};
            cached = self->pages_.emplace(std::move(key), std::move(page)).first;
        }
        const CachedPage& page = cached->second;
        std::vector<Header> headers;
        if (!page.csp.empty()) headers.emplace_back("Content-Security-Policy", page.csp);
        GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(page.body.get()));
        finish(request, 200, page.mime_type, stream.get(), gint64(g_bytes_get_size(page.body.get())), headers);
    }

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        // Untrusted: the address is the page's.
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto asset = resolve_local_asset(uri ? uri : "", self->ctx_->asset_protocol);
        if (!asset) {
            finish_text(request, asset.error().status, "text/plain", asset.error().reason, {});
            return;
        }
        std::string size = std::to_string(asset->size);
        // The application's pages may read these files (a PDF viewer fetches its document); no other origin may.
        // Whatever a file holds, a frame that shows it runs no script, and the type is never guessed from it.
        std::vector<Header> headers{{"Accept-Ranges", "bytes"},
                                    {"Access-Control-Allow-Origin", std::string(page_scheme) + "://localhost"},
                                    {"X-Content-Type-Options", "nosniff"}};
        if (std::string policy = asset_response_policy(asset->mime_type); !policy.empty())
            headers.emplace_back("Content-Security-Policy", std::move(policy));
        const char* range_header = nullptr;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
            range_header = soup_message_headers_get_one(h, "Range");
        auto range = parse_range(range_header ? range_header : "", asset->size);
        if (!range) {
            headers.emplace_back("Content-Range", "bytes */" + size);
            finish_text(request, 416, "text/plain", range.error(), headers);
            return;
        }
        // Served from the descriptor that was checked, never reopened by name.
        if (*range && ::lseek(asset->file.get(), off_t((*range)->first), SEEK_SET) < 0) {
            finish_text(request, 500, "text/plain", std::string("cannot seek: ") + std::strerror(errno), {});
            return;
        }
        GObj<GInputStream> in(g_unix_input_stream_new(asset->file.release(), TRUE));
        if (!*range) {
            finish(request, 200, asset->mime_type, in.get(), gint64(asset->size), headers);
            return;
        }
        const ByteRange& br = **range;
        GObj<GInputStream> part(shell_bounded_stream_new(in.get(), br.length));
        headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(br.first) + "-" + std::to_string(br.first + br.length - 1) + "/" + size);
        finish(request, 206, asset->mime_type, part.get(), gint64(br.length), headers);
    }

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

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace shell::gtk
