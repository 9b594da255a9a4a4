// Opening files and addresses with their default applications (GIO), revealing files in the file manager over
// D-Bus with the parent folder as the fallback, and the trash.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdio>

#include "glib_holders.hpp"
#include "shell/own_environment.hpp"
#include "shell/plugins/gtk.hpp"

namespace shell::gtk::plugins {
namespace {

using glib::GChars;
using glib::GErrorPtr;
using glib::GObjectPtr;

// The result is GIO's verdict for the URI's default handler; a failure carries GIO's text and
// nothing has been launched.
std::expected<void, std::string> launch_uri(const char* uri) {
    GObjectPtr<GAppLaunchContext> ctx;
    // With a display the launched application gets a start-up notification and may take the focus.
    if (GdkDisplay* d = gdk_display_get_default()) ctx.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(d)));
    // What the program set in its environment for itself is not the launched application's.
    for (const auto& name : shell::own_variables()) {
        // A plain context is made only when there is no display to give one; with no display and
        // no own variables, the launch goes with a null context.
        if (!ctx) ctx.reset(g_app_launch_context_new());
        g_app_launch_context_unsetenv(ctx.get(), name.c_str());
    }
    GError* err = nullptr;
    // On failure GLib has set err, and the holder frees it after its text is taken.
    if (!g_app_info_launch_default_for_uri(uri, ctx.get(), &err)) {
        GErrorPtr e(err);
        return std::unexpected(glib::error_text(e.get()));
    }
    return {};
}

// GLib turns only absolute paths into URIs, so a relative path comes back as an error rather than
// being resolved.
std::expected<std::string, std::string> file_uri(const std::string& path) {
    GError* err = nullptr;
    GChars uri(g_filename_to_uri(path.c_str(), nullptr, &err));
    if (!uri) {
        GErrorPtr e(err);
        return std::unexpected(glib::error_text(e.get()));
    }
    return std::string(uri.get());
}

class GioLauncher : public shell::plugins::Launcher {
public:
    // A path that cannot become a URI fails here before anything is launched.
    std::expected<void, std::string> open_path(const std::string& path) override {
        auto uri = file_uri(path);
        if (!uri) return std::unexpected(uri.error());
        return launch_uri(uri->c_str());
    }
    std::expected<void, std::string> open_url(const std::string& url) override { return launch_uri(url.c_str()); }

    // Every path is turned into a URI first, so one bad path stops the whole reveal before the bus
    // is asked.
    std::expected<void, std::string> reveal(const std::vector<std::string>& paths) override {
        if (paths.empty()) return std::unexpected(std::string("no path to reveal"));
        std::vector<std::string> uris;
        for (auto& p : paths) {
            auto u = file_uri(p);
            if (!u) return std::unexpected(u.error());
            uris.push_back(*u);
        }
        auto shown = show_items(uris);
        if (shown) return {};
        // No file manager serves the interface: open the folder that holds the first item instead.
        GChars parent(g_path_get_dirname(paths.front().c_str()));
        auto opened = open_path(parent.get());
        // Both failures are kept, for example "cannot reveal /a/b.txt: <bus error>; <launch
        // error>".
        if (!opened) return std::unexpected("cannot reveal " + paths.front() + ": " + shown.error() + "; " + opened.error());
        return {};
    }

private:
    // Blocks the calling thread for up to three seconds while the file manager answers; the
    // reply's content is not looked at.
    static std::expected<void, std::string> show_items(const std::vector<std::string>& uris) {
        GError* err = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
        if (!bus) {
            GErrorPtr e(err);
            return std::unexpected(glib::error_text(e.get()));
        }
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (auto& u : uris) g_variant_builder_add(&list, "s", u.c_str());
        // Passing the builder to g_variant_new ends it, and the call takes over the floating
        // parameters, so neither needs freeing here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
        if (!reply) {
            GErrorPtr e(err);
            return std::unexpected(glib::error_text(e.get()));
        }
        g_variant_unref(reply);
        return {};
    }
};

}  // namespace

std::shared_ptr<shell::plugins::Launcher> make_launcher() { return std::make_shared<GioLauncher>(); }

// Making the GFile does no I/O; a missing file or a volume without a trash shows up only as
// g_file_trash's error.
std::expected<void, std::string> move_to_trash(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* err = nullptr;
    if (!g_file_trash(file.get(), nullptr, &err)) {
        GErrorPtr e(err);
        return std::unexpected(glib::error_text(e.get()));
    }
    return {};
}

}  // namespace shell::gtk::plugins
