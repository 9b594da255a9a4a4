// The Linux services behind the shell's plug-ins (GIO, GTK, D-Bus, X11) and the plug-ins made with them. This
// header includes nothing of GTK or X11, so that the desktop core's `main` can wire them without seeing either.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop.hpp"
#include "shell/plugins/global_shortcut.hpp"

namespace shell::gtk::plugins {

// Default applications through GIO; reveal through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems), falling back to opening the item's folder.
std::shared_ptr<shell::plugins::Launcher> make_launcher();
// The desktop clipboard; the text is offered to a clipboard manager so that it outlives the application.
std::shared_ptr<shell::plugins::Clipboard> make_clipboard();
// Native file choosers and message dialogs.
std::shared_ptr<shell::plugins::Dialogs> make_dialogs();
// Key grabs on the X root window over a connection of its own, read by a GLib source on the main context.
// Fails clearly without an X display (a Wayland session has no global key grab).
shell::plugins::KeyGrabberFactory x11_key_grabber();

// What the desktop's global-shortcuts portal is told about the application and its hot keys.
struct PortalShortcutOptions {
    // Registered with the portal's host registry, where it has one, before anything else is asked of it.
    std::string app_id;
    // The shortcut id and the description that the desktop's dialog shows for a hot key; another hot key goes by
    // its text for both.
    struct Named {
        std::string id;
        std::string description;
    };
    std::map<shell::HotKey, Named> named;
};
// The desktop's hot keys: in a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) through the
// desktop's global-shortcuts portal on the session bus, bound once the desktop has asked the user; where the
// portal has none, or the binding is refused, the X11 key grab. Elsewhere the X11 key grab alone. Which road a
// hot key takes, and why, is said once on standard error.
shell::plugins::KeyGrabberFactory desktop_key_grabber(PortalShortcutOptions options);

// Moves a file or folder to the user's trash (restorable from the file manager); the failure is GIO's text.
std::expected<void, std::string> move_to_trash(const std::string& path);

// The plug-ins with these services.
Plugin make_opener_plugin();
Plugin make_clipboard_plugin();
Plugin make_dialog_plugin();
Plugin make_shell_plugin();
Plugin make_global_shortcut_plugin(shell::plugins::AppShortcutHandler handler, PortalShortcutOptions portal = {});

}  // namespace shell::gtk::plugins
