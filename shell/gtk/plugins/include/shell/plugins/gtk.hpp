// The Linux services behind the shell's plug-ins (GIO, GTK, D-Bus, X11) and the plug-ins made with them. This
// header includes nothing of GTK or X11, so that the desktop core's `main` can wire them without seeing either.
#pragma once

#include <expected>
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

// Moves a file or folder to the user's trash (restorable from the file manager); the failure is GIO's text.
std::expected<void, std::string> move_to_trash(const std::string& path);

// The plug-ins with these services.
Plugin make_opener_plugin();
Plugin make_clipboard_plugin();
Plugin make_dialog_plugin();
Plugin make_shell_plugin();
Plugin make_global_shortcut_plugin(shell::plugins::AppShortcutHandler handler);

}  // namespace shell::gtk::plugins
