// The backend's windows: one GTK toplevel with one WebKit web view each, made, shown, hidden, placed and told
// apart by label, and the signals of the window and its view that the core hears of.
#include <gdk/gdkx.h>

#include <cstdlib>

#include "backend_internal.hpp"
#include "page_policy.hpp"
#include "shell/assets.hpp"
#include "window_labels.hpp"

namespace shell::gtk {

std::expected<void, std::string> GtkBackend::create_window(const WindowSpec& spec) {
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

std::expected<void, std::string> GtkBackend::show(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    take_activation(w);
    gtk_widget_show(w->window);
    return {};
}

std::expected<void, std::string> GtkBackend::hide(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gtk_widget_get_visible(w->window) && gdk && GDK_IS_X11_WINDOW(gdk)) revert_focus_to_pointer_root(gdk);
    w->focused_since_hidden = false;
    gtk_widget_hide(w->window);
    return {};
}

std::expected<void, std::string> GtkBackend::focus(std::string_view label) {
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

std::expected<void, std::string> GtkBackend::center(std::string_view label) {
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

std::expected<void, std::string> GtkBackend::destroy(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    gtk_widget_destroy(w->window);   // the destroy handler tells the core and forgets the window
    return {};
}

std::expected<void, std::string> GtkBackend::start_dragging(std::string_view label) {
    auto* w = find(label);
    if (!w) return missing(label);
    if (!w->press.valid) return std::unexpected(std::string("no mouse press to start dragging from"));
    w->press.valid = false;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), gint(w->press.button), gint(w->press.x_root),
                               gint(w->press.y_root), w->press.time);
    return {};
}

std::expected<void, std::string> GtkBackend::set_flag(std::string_view label, WindowFlag flag, bool on) {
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

bool GtkBackend::is_visible(std::string_view label) const {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->window);
}

bool GtkBackend::is_focused(std::string_view label) const {
    auto* w = find(label);
    return w && gtk_window_is_active(GTK_WINDOW(w->window));
}

void GtkBackend::evaluate_script(std::string_view label, std::string script) {
    auto* w = find(label);
    if (!w) return;
    webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// The value goes to the page as a string argument of a function whose text never changes, and the page reads it
// with JSON.parse. As a script of its own, every answer and event would be compiled, and JavaScriptCore keeps
// what it has compiled by the script's text: a page that searches a few hundred times would hold tens of MB of
// answers long read. The call goes the way an evaluated script goes, so calls reach the page in their order.
void GtkBackend::deliver(std::string_view label, const BridgeDelivery& d) {
    auto* w = find(label);
    if (!w) return;
    // A GVariant string must be UTF-8 without NUL; JSON text from the writer always is, but should a text
    // come that is not (an event's name), the page gets the call as a script.
    if (!g_utf8_validate(d.json.data(), gssize(d.json.size()), nullptr) ||
        !g_utf8_validate(d.event.data(), gssize(d.event.size()), nullptr)) {
        evaluate_script(label, delivery_script(d));
        return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "value", g_variant_new_string(d.json.c_str()));
    const char* body;
    if (d.entry == BridgeDelivery::Entry::settle) {
        // Booleans and 64-bit integers do not cross: the outcome is in the text, and the number is the page's
        // own, a double as the page has it.
        body = d.ok ? "window.__SHELL__&&window.__SHELL__.settle(id,true,JSON.parse(value));"
                    : "window.__SHELL__&&window.__SHELL__.settle(id,false,JSON.parse(value));";
        g_variant_dict_insert_value(&args, "id", g_variant_new_double(double(d.id)));
    } else {
        body = "window.__SHELL__&&window.__SHELL__.emit(name,JSON.parse(value));";
        g_variant_dict_insert_value(&args, "name", g_variant_new_string(d.event.c_str()));
    }
    // The web view does not take the floating reference of the arguments: they are this call's to free.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(w->view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(arguments);
}

std::expected<void, std::string> GtkBackend::missing(std::string_view label) {
    return std::unexpected("window " + std::string(label) + " not found");
}

NativeWindow* GtkBackend::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// An address of the application's own pages: the page scheme's, or in a development build the development
// server's.
bool GtkBackend::is_own_page(std::string_view uri) const {
    if (uri.starts_with(std::string(page_scheme) + "://localhost/")) return true;
    return !dev_origin_.empty() && uri.starts_with(dev_origin_ + "/");
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, NativeWindow* w) {
    bool allow = w->backend->sink_->on_window_event(w->label, WindowEventKind::close_requested);
    return allow ? FALSE : TRUE;   // TRUE keeps the window
}

void GtkBackend::on_destroy(GtkWidget*, NativeWindow* w) {
    GtkBackend* self = w->backend;
    std::string label = w->label;
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    auto node = self->windows_.extract(label);   // keeps `w` alive until the core has been told
    self->sink_->on_window_event(label, WindowEventKind::destroyed);
}

gboolean GtkBackend::on_focus_in(GtkWidget*, GdkEvent*, NativeWindow* w) {
    w->focused_since_hidden = true;
    w->backend->sink_->on_window_event(w->label, WindowEventKind::focused);
    return FALSE;
}

void GtkBackend::on_hide(GtkWidget*, NativeWindow* w) { w->backend->sink_->on_window_event(w->label, WindowEventKind::hidden); }

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* e, NativeWindow* w) {
    // Remembered for a drag that the page asks for right after this press.
    if (e->type == GDK_BUTTON_PRESS && e->button == 1) w->press = {true, e->button, e->x_root, e->y_root, e->time};
    return FALSE;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, NativeWindow* w) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    w->local_origin = uri && w->backend->is_own_page(uri);
    w->backend->sink_->on_page_loaded(w->label);
}

void GtkBackend::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, NativeWindow* w) {
    // The page is gone with its process: its calls can no longer be answered.
    w->local_origin = false;
    w->backend->sink_->on_page_loaded(w->label);
}

}  // namespace shell::gtk
