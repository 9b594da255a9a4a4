// The peer of the whole-program benchmarks: the smallest WebKitGTK program with one window showing one page,
// started and measured the same way as varlo-desktop. It prints "ready" once its page has loaded.
//
//   hello_webview [--software] [--panel] [--second-window]
//
// --software paints on the CPU, as varlo-desktop does. --panel shows a window like varlo's panel: 760 x 520,
// undecorated, above the others, out of the task bar, transparent where a compositor runs, made at start and
// hidden, and shown and hidden by Super+Shift+F (grabbed on the root window as varlo-desktop grabs it).
// --second-window (with --panel) also makes a framed 600 x 700 window at start, hidden, whose view shares the
// panel's web process and loads a page of its own, as varlo's settings window does.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

const char* const page =
    "<!doctype html><html><head><meta charset=utf-8><title>hello</title></head>"
    "<body style='font-family:sans-serif'><input placeholder='Search' autofocus><p>Hello, world.</p></body></html>";

// The same page drawn as the panel draws itself: an opaque rounded box filling a transparent page, whose field
// takes the keys each time the window gains the focus.
const char* const panel_page =
    "<!doctype html><html><head><meta charset=utf-8><title>hello</title><style>html,body{margin:0;height:100%;"
    "background:transparent;overflow:hidden;font-family:sans-serif}div{height:100vh;box-sizing:border-box;"
    "background:#141416;color:#e5e5e5;border:1px solid #ffffff14;border-radius:12px;padding:12px 16px}"
    "input{font-size:20px;background:transparent;border:0;color:inherit;outline:none;width:100%}</style></head>"
    "<body><div><input placeholder='Search' autofocus><p>Hello, world.</p></div><script>addEventListener('focus',"
    "function(){document.querySelector('input').focus()})</script></body></html>";

GtkWidget* window = nullptr;
KeyCode hot_key = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::puts("ready");
        std::fflush(stdout);
    }
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress || e->xkey.keycode != hot_key) return GDK_FILTER_CONTINUE;
    if (gtk_widget_get_visible(window)) {
        gtk_widget_hide(window);
    } else {
        gtk_widget_show(window);
        gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(window)));
        // The X server's own time, as varlo-desktop asks for the focus: the window manager grants it.
        gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gtk_widget_get_window(window)));
    }
    return GDK_FILTER_REMOVE;
}

void grab_hot_key() {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = DefaultRootWindow(d);
    hot_key = XKeysymToKeycode(d, XStringToKeysym("f"));
    // With and without Num Lock and Caps Lock.
    for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
        XGrabKey(d, hot_key, Mod4Mask | ShiftMask | extra, root, False, GrabModeAsync, GrabModeAsync);
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool software = false, panel = false, second = false;
    for (int i = 1; i < argc; ++i) {
        software |= std::strcmp(argv[i], "--software") == 0;
        panel |= std::strcmp(argv[i], "--panel") == 0;
        second |= std::strcmp(argv[i], "--second-window") == 0;
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    if (software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (!panel) {
        gtk_window_set_default_size(GTK_WINDOW(window), 750, 500);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
        gtk_widget_show_all(window);
        gtk_main();
        return 0;
    }
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, "hello");
    gtk_window_set_default_size(gw, 760, 520);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr) {
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), panel_page, "http://localhost/");
    gtk_widget_show(view);
    if (second) {
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "hello too");
        gtk_window_set_default_size(GTK_WINDOW(other), 600, 700);
        gtk_widget_realize(other);
        WebKitSettings* settings = webkit_settings_new();
        if (software)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        GtkWidget* other_view =
            GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "settings", settings, nullptr));
        g_object_unref(settings);
        gtk_container_add(GTK_CONTAINER(other), other_view);
        gtk_widget_show(other_view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(other_view), page, "http://localhost/");
    }
    // The page's field takes the keys (and blinks its caret) whenever the window is shown, as the panel's does.
    gtk_widget_grab_focus(view);
    gtk_widget_realize(window);
    grab_hot_key();
    gtk_main();
    return 0;
}
