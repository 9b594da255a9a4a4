// Start at login as an XDG autostart entry: <config dir>/autostart/<identifier>.desktop, which runs the
// application's own executable with no further arguments.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/handle.hpp"

namespace shell::plugins {

struct AutostartConfig {
    std::string identifier;   // the entry's file name without ".desktop"
    std::string app_name;     // Name= of the entry
    std::filesystem::path executable;
    // Extra launch arguments; absent and empty both give none.
    std::optional<std::vector<std::string>> args;
};

class Autostart {
public:
    // The entry goes below `config_dir` (default: $XDG_CONFIG_HOME or ~/.config, looked up when needed).
    explicit Autostart(AutostartConfig config, std::optional<std::filesystem::path> config_dir = std::nullopt);

    std::expected<std::filesystem::path, std::string> entry_path() const;
    // The text of the entry; fails for an executable or argument that a desktop entry cannot carry.
    std::expected<std::string, std::string> entry_text() const;

    std::expected<void, std::string> enable() const;
    // Removing an entry that is not there is no failure.
    std::expected<void, std::string> disable() const;
    // True when the entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
    std::expected<bool, std::string> is_enabled() const;

private:
    AutostartConfig config_;
    std::optional<std::filesystem::path> config_dir_;
};

// One argument of an Exec line: quoted, with the escapes of the desktop-entry format; none for a newline.
std::expected<std::string, std::string> exec_argument(std::string_view arg);

// The path of the running executable.
std::expected<std::filesystem::path, std::string> own_executable();

// The start-at-login service registered by the plug-in's setup, or nullptr.
Autostart* autostart(ShellHandle& handle);

// The plug-in "autostart": enable, disable, is_enabled. Its setup registers an Autostart for the application's
// identifier, product name and own executable with `args`, unless one is registered already.
Plugin make_autostart_plugin(std::optional<std::vector<std::string>> args = std::nullopt);

}  // namespace shell::plugins
