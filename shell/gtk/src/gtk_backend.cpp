// The Linux backend: GTK windows with one WebKit web view each (windows.cpp), the page and asset URI schemes
// (uri_schemes.cpp), the bridge's script message handler (bridge_relay.cpp), and here the backend's life and the
// GLib main loop.
#include <cstdio>
#include <cstdlib>

#include "backend_internal.hpp"
#include "script_engine.hpp"
#include "shell/assets.hpp"
#include "shell/own_environment.hpp"

namespace shell::gtk {

GtkBackend::~GtkBackend() {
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

std::expected<void, std::string> GtkBackend::init(const AppContext& context, BackendSink& sink) {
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
    // The pages run their scripts in JavaScriptCore's interpreter. They are small and do little at a time (a
    // list of 30 rows drawn anew, a preview of at most 50 kB): the interpreter draws a row within a couple of
    // ms of the JIT, whose machine code and profiles cost the web process about 11 MB once both pages have
    // loaded, and 8 MB more over the first 200 searches as more of the code gets hot. The web process reads
    // JavaScriptCore's options from its environment, which it takes from ours when the web context starts it;
    // a value of the user's stands. Set here, before any page loads, and never changed afterwards.
    shell::set_own_variable(script_jit_variable, "false");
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

int GtkBackend::run(std::function<void()> ready) {
    invoke(std::move(ready));
    if (!quit_requested_.load()) g_main_loop_run(loop_);
    return code_.load();
}

void GtkBackend::quit(int code) {
    code_.store(code);
    quit_requested_.store(true);
    if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::invoke(std::function<void()> fn) {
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

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace shell::gtk
