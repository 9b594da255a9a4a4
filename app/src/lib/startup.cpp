// Start-up and application assembly.
#include "lib/startup.hpp"

#include <cstdio>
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
        auto* hotkeys = pieces.platform.hotkeys.get();
        // The handler needs the running application, which exists only later; it is looked up through a slot
        // that run_app fills.
        auto slot = std::make_shared<shell::ShellHandle*>(nullptr);
        hotkeys->set_handler([slot, captured](const shell::HotKey& key, shell::HotKeyState state) {
            if (*slot) handle_global_shortcut(**slot, captured, key, state);
        });
        builder.manage<std::shared_ptr<shell::ShellHandle*>>(slot);
    }
    return builder;
}

int run_app(shell::Builder builder, StartupPieces pieces) {
    builder.manage<varlo_client::SyncLock>();
    builder.manage<PanelRegistry>();
    builder.manage<Services>(pieces.services);
    builder.manage<Platform>(pieces.platform);
    builder.setup([](shell::App& app) -> std::expected<void, std::string> {
        if (auto* slot = app.state<std::shared_ptr<shell::ShellHandle*>>()) **slot = &app;
        return setup_app(app);
    });
    // The window events of every window; the handle is looked up when an event comes, the application being
    // built only after this.
    auto app_slot = std::make_shared<shell::App*>(nullptr);
    builder.on_window_event([app_slot](shell::Window& w, shell::WindowEvent& e) {
        on_settings_window_event(w, e);
        if (*app_slot) on_panel_window_event(**app_slot, w, e);
    });
    builder.invoke_handler([](shell::CommandRequest& r) { return dispatch_command(r); });

    shell::AppContext context = pieces.context();
    auto app = std::move(builder).build(std::move(context), pieces.backend());
    if (!app) {
        std::fprintf(stderr, "error while running varlo application: %s\n", app.error().c_str());
        return 1;
    }
    *app_slot = app->get();
    return (*app)->run();
}

}  // namespace varlo
