// Entry of varlo-desktop: wires the Linux backend, tray and hot keys into the start-up.
#include "lib/startup.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/hotkey.hpp"
#include "shell/gtk/tray.hpp"
#include "varlo_context/app_context.hpp"
#include "varlo_context/startup.hpp"

int main() {
    (void)varlo::release_name();
    varlo::StartupPieces pieces;
    pieces.platform.hotkeys = shell::gtk::make_hotkey_service();
    pieces.platform.tray = shell::gtk::make_tray_service();
    pieces.backend = [] { return shell::gtk::make_backend(); };
    pieces.context = [] { return varlo::build_app_context_on_thread(varlo::embedded_assets()); };
    shell::Builder builder = varlo::build_app(pieces);
    return varlo::run_app(std::move(builder), std::move(pieces));
}
