// The commands of the web user interface that do not run the engine: home folder, hiding the panel, the trash,
// the settings window, start at login, the state of the hot key and of the index work, and the colour theme.
// They run on the main thread and answer at once.
#pragma once

#include <string>

#include "commands/engine_commands.hpp"
#include "shell/handle.hpp"

namespace varlo::commands {

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kThemeKey = "theme";
inline constexpr const char* kDefaultTheme = "dark";
inline constexpr const char* kThemeChangedEvent = "theme-changed";

CommandResult get_home_dir();
CommandResult hide_overlay(shell::ShellHandle& app);
CommandResult move_to_trash(shell::ShellHandle& app, const std::string& path);
CommandResult open_settings(shell::ShellHandle& app);
CommandResult set_autostart(shell::ShellHandle& app, bool enabled);
CommandResult get_autostart_status(shell::ShellHandle& app);
// "active" while the global hot key is registered, "taken" when another program holds it, "unavailable" on a
// desktop without global hot keys.
CommandResult get_hotkey_status(shell::ShellHandle& app);
// The news that began the index work still running (the payload of its "index-sync" or "index-progress" event),
// or null when none runs: for a page that starts listening to those events while the work runs.
CommandResult get_sync_status(shell::ShellHandle& app);
CommandResult get_theme(shell::ShellHandle& app);
CommandResult set_theme(shell::ShellHandle& app, std::string theme);

}  // namespace varlo::commands
