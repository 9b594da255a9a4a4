// The plug-ins with their Linux services.
#include "shell/plugins/gtk.hpp"
#include "shell/plugins/clipboard.hpp"
#include "shell/plugins/dialogs.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"

namespace shell::gtk::plugins {

// Each opener and shell plug-in gets a launcher of its own; the two share no state.
Plugin make_opener_plugin() { return shell::plugins::make_opener_plugin(make_launcher()); }
Plugin make_clipboard_plugin() { return shell::plugins::make_clipboard_plugin(make_clipboard()); }
Plugin make_dialog_plugin() { return shell::plugins::make_dialog_plugin(make_dialogs()); }
Plugin make_shell_plugin() { return shell::plugins::make_shell_plugin(make_launcher()); }
// The portal options only shape the factory here; no bus or X display is touched until the plug-in
// calls the factory to open a grabber.
Plugin make_global_shortcut_plugin(shell::plugins::AppShortcutHandler handler, PortalShortcutOptions portal) {
    return shell::plugins::make_global_shortcut_plugin(desktop_key_grabber(std::move(portal)), std::move(handler));
}

}  // namespace shell::gtk::plugins
