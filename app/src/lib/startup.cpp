// Start-up and application assembly.
#include "lib/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/dispatcher.hpp"
#include "lib/handlers.hpp"
#include "lib/panel.hpp"
#include "varlo_client/sync_lock.hpp"

namespace varlo {

const std::string& release_name() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] { name = std::string(kPackageName) + "@" + kPackageVersion; });
    return name;
}

shell::Builder build_app(StartupPieces& pieces) {
    shell::Builder builder;
    // The plug-ins of the pages (files, opener, clipboard, dialogs, store, process) come from the shell's
    // plug-in set as the build provides it.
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
    // The loop has ended and the shell has done its exit handling. The background sync thread is detached and
    // may be inside an engine call that uses the application; tearing the application down under it would pull
    // the run time from beneath that call. The process ends here instead, as the application's life does.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace varlo
