// Start-up and application assembly.
#include "core/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/dispatcher.hpp"
#include "core/handlers.hpp"
#include "facilities/panel.hpp"
#include "shell/sidecar.hpp"
#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/store.hpp"
#include "varlo_client/sync_lock.hpp"

namespace varlo {
namespace {

// How long the engines still at work at the application's end have after SIGTERM, before SIGKILL.
constexpr std::chrono::milliseconds kEngineEndGrace{500};

}  // namespace

shell::Builder build_app(StartupPieces& pieces) {
    shell::Builder builder;
    for (auto& plugin : pieces.plugins) {
        if (auto r = builder.plugin(std::move(plugin)); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            std::exit(1);
        }
    }
    pieces.plugins.clear();
    if (pieces.platform.hotkeys) {
        const shell::HotKey captured = main_hot_key();
        // Hot keys are registered by the setup step, inside the running application.
        pieces.platform.hotkeys->set_handler(
            [slot = pieces.slot, captured](const shell::HotKey& key, shell::HotKeyState state) {
                if (slot->app) handle_global_shortcut(*slot->app, captured, key, state);
            });
    }
    return builder;
}

int run_app(shell::Builder builder, StartupPieces pieces) {
    builder.manage<varlo::SyncLock>();
    builder.manage<PanelRegistry>();
    builder.manage<Services>(pieces.services);
    builder.manage<Platform>(pieces.platform);
    builder.setup([](shell::App& app) { return setup_app(app); });
    builder.on_window_event([slot = pieces.slot](shell::Window& w, shell::WindowEvent& e) {
        on_settings_window_event(w, e);
        if (slot->app) on_panel_window_event(*slot->app, w, e);
    });
    builder.invoke_handler([](shell::CommandRequest& r) { return dispatch_command(r); });

    shell::AppContext context = pieces.context();
    auto app = std::move(builder).build(std::move(context), pieces.backend());
    if (!app) {
        std::fprintf(stderr, "error while running varlo application: %s\n", app.error().c_str());
        return 1;
    }
    pieces.slot->app = app->get();
    int code = (*app)->run();
    // The engines still at work (a sync or a rebuild may run for long) end with the application, each with the
    // processes it started: nothing is left behind that still writes the index. An engine that ends on SIGTERM
    // may close its files first; killing it mid-run is what its run's bound does anyway, so the grace is short,
    // and the quit waits for it only while an engine takes no notice.
    (*app)->sidecar().end_children(kEngineEndGrace);
    // What the stores would write when they close, they write now: the application is not torn down. What the
    // desktop holds for the hot keys (the portal's sessions) is let go now too.
    if (auto* stores = shell::plugins::stores(**app)) {
        if (auto r = stores->save_all(); !r) std::fprintf(stderr, "[lib] %s\n", r.error().c_str());
    }
    if (auto* shortcuts = shell::plugins::global_shortcuts(**app)) shortcuts->end();
    (void)app->release();
    return code;
}

}  // namespace varlo
