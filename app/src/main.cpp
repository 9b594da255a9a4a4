// Entry of varlo-desktop: starts crash reporting first, makes sure it is the one instance, then wires the Linux
// backend, tray and hot keys into the start-up and runs the application.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "core/handlers.hpp"
#include "core/plugin_services.hpp"
#include "core/startup.hpp"
#include "product/crash_reporting.hpp"
#include "product/product.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/crash_report/bridge.hpp"
#include "shell/plugins/crash_report/client.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/gtk.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/store.hpp"
#include "shell/plugins/support.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "varlo_context/app_context.hpp"
#include "varlo_context/context_thread.hpp"

namespace {

namespace crash_report = shell::plugins::crash_report;
using varlo::product::kIdentifier;

varlo::StartupPieces platform_pieces(shell::gtk::InstanceHold& instance) {
    varlo::StartupPieces pieces;
    // A later start asks for the application: the panel is shown as the tray menu's "Show varlo" shows it.
    instance.on_activate([slot = pieces.slot] {
        if (slot->app) varlo::handle_tray_menu_event(*slot->app, "show");
    });
    namespace gp = shell::gtk::plugins;
    // In this order: child processes, files, opener, clipboard, dialogs, store, process control, global shortcut
    // (its handler for hot keys registered without one), start at login (no extra launch arguments). The floating
    // panel is the desktop core's own.
    pieces.plugins.push_back(gp::make_shell_plugin());
    pieces.plugins.push_back(shell::plugins::make_fs_plugin());
    pieces.plugins.push_back(gp::make_opener_plugin());
    pieces.plugins.push_back(gp::make_clipboard_plugin());
    pieces.plugins.push_back(gp::make_dialog_plugin());
    pieces.plugins.push_back(shell::plugins::make_store_plugin());
    pieces.plugins.push_back(shell::plugins::make_process_plugin());
    // Where the hot key is bound through the desktop's portal, the desktop's dialog names it so.
    gp::PortalShortcutOptions portal;
    portal.app_id = kIdentifier;
    portal.named[varlo::main_hot_key()] = {"toggle-panel", "Show or hide the varlo panel"};
    pieces.plugins.push_back(gp::make_global_shortcut_plugin(&varlo::handle_plugin_shortcut, std::move(portal)));
    pieces.plugins.push_back(shell::plugins::make_autostart_plugin(std::nullopt));
    pieces.services = varlo::plugin_services(pieces.slot, &gp::move_to_trash);
    // The hot key goes through the global-shortcut plug-in, the one grabber of the application.
    pieces.platform.hotkeys = varlo::plugin_hotkeys(pieces.slot);
    pieces.platform.tray = shell::gtk::make_tray_service();
    pieces.platform.updater = []() -> std::expected<shell::Plugin, std::string> {
        shell::plugins::updater::UpdaterPluginOptions options;
        options.endpoint_variable = varlo::product::kUpdateEndpointVariable;
        options.user_agent = varlo::product::kProgram;
        return shell::plugins::updater::make_updater_plugin(std::move(options));
    };
    pieces.backend = [] { return shell::gtk::make_backend(); };
    pieces.context = [] { return varlo::build_app_context_on_thread(varlo::embedded_assets()); };
    return pieces;
}

// The crash-reporting road: the bridge for the pages is the last plug-in, and its script runs in every page.
int run_with_crash_reporting(const crash_report::Guard& guard, shell::gtk::InstanceHold& instance) {
    auto pieces = platform_pieces(instance);
    shell::Builder builder = varlo::build_app(pieces);
    if (auto r = builder.plugin(crash_report::make_reporter_plugin(guard.client())); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    builder.page_script(crash_report::page_script(varlo::product::release_name(), varlo::product::page_client()));
    return varlo::run_app(std::move(builder), std::move(pieces));
}

}  // namespace

int main() {
    // One malloc arena for every thread of the process. The threads of this process do little at a time (the
    // engine's runs, the index sync, the updater), and an arena of its own for each of the threads that ever
    // allocates kept some 0.7 MB of heap that one arena does not: a cost the launcher pays all the time for
    // allocations that never contend. Set first, before any thread starts; the programs started from here keep
    // their own choice.
    mallopt(M_ARENA_MAX, 1);
    auto client = crash_report::start(varlo::product::crash_report_options());
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    // One instance per session and data folder, settled before the hot key is grabbed or a store is opened: a
    // later start shows the running one's panel and ends. The hold lives until the process ends, so that a
    // successor cannot take the data folder while this process still writes to it.
    shell::gtk::InstanceOptions one;
    one.app_id = kIdentifier;
    one.app_name = varlo::product::kName;
    if (auto data = shell::plugins::app_data_dir(kIdentifier)) one.data_folder = *data;
    auto instance = shell::gtk::claim_instance(one);
    if (instance.outcome != shell::gtk::InstanceClaim::Outcome::first) {
        std::fprintf(stderr, "%s\n", instance.message.c_str());
        (*client)->close();
        std::fflush(nullptr);
        std::_Exit(instance.outcome == shell::gtk::InstanceClaim::Outcome::handed_over ? 0 : 1);
    }
    int code = 0;
    {
        crash_report::Guard guard(*client);
        if (guard.client()->enabled()) {
            code = run_with_crash_reporting(guard, *instance.hold);
        } else {
            auto pieces = platform_pieces(*instance.hold);
            shell::Builder builder = varlo::build_app(pieces);
            code = varlo::run_app(std::move(builder), std::move(pieces));
        }
        // Leaving the scope closes the client, sending what is queued within its shutdown time-out.
    }
    // The application is still alive beside its detached sync thread; nothing is torn down under it.
    std::fflush(nullptr);
    std::_Exit(code);
}
