// The peer of the memory and start-up benchmarks: the smallest WebKitGTK program with one window showing one
// page, started and measured the same way as varlo-desktop. It prints "ready" once its page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

const char* const page =
    "<!doctype html><html><head><meta charset=utf-8><title>hello</title></head>"
    "<body style='font-family:sans-serif'><input placeholder='Search' autofocus><p>Hello, world.</p></body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::puts("ready");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 750, 500);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 1 && std::strcmp(argv[1], "--software") == 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
