// The handlers through which the user reaches the application outside its pages: the global hot key, the tray
// icon and its menu, the panel losing the focus, and a close request on the settings window. All run on the
// main thread and look the panel or window up by label on every call.
#pragma once

#include <string>

#include "shell/handle.hpp"
#include "shell/hotkey.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace varlo {

// Command+Shift+F (Super+Shift+F here): modifier bits 0x2200 and the physical key F, code 24.
inline shell::HotKey main_hot_key() { return shell::HotKey{shell::kModShift | shell::kModSuper, "F"}; }

void toggle_main_panel(shell::ShellHandle& app);
void hide_main_panel(shell::ShellHandle& app);
void show_settings_window(shell::ShellHandle& app);
// A close request on "settings" hides it instead; every other window and event is left to the shell.
void on_settings_window_event(shell::Window& window, shell::WindowEvent& event);
// Hands the panel's loss of the focus to its delegate, and turns a close request on the panel into hiding.
void on_panel_window_event(shell::ShellHandle& app, shell::Window& window, shell::WindowEvent& event);
void handle_global_shortcut(shell::ShellHandle& app, const shell::HotKey& captured, const shell::HotKey& pressed,
                            shell::HotKeyState state);
void handle_tray_menu_event(shell::ShellHandle& app, const std::string& id);
void handle_tray_icon_event(shell::ShellHandle& app, const shell::TrayIconEvent& event);

}  // namespace varlo
