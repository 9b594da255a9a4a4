// The setup step and the platform pieces it wires: run once on the main thread when the event loop is ready,
// after the windows exist. Makes "main" the floating panel, registers the hot key, builds the tray and starts the
// background index sync.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "background/daemon.hpp"
#include "facilities/services.hpp"
#include "shell/app.hpp"
#include "shell/hotkey.hpp"
#include "shell/tray.hpp"

namespace varlo {

// The platform facilities that the setup step uses, registered as managed state by start-up.
struct Platform {
    std::shared_ptr<shell::HotKeyService> hotkeys;
    std::shared_ptr<shell::TrayService> tray;
    // Makes the updater plug-in; none: the build has no updater.
    std::function<std::expected<shell::Plugin, std::string>()> updater;
    DaemonOptions daemon;
    // Given the background thread's stop handle; none: the handle is dropped and the thread runs until the
    // process ends.
    std::function<void(ShutdownFlag)> keep_daemon;
};

// Keeps the tray icon alive for the life of the application.
struct TrayHolder {
    std::unique_ptr<shell::TrayIcon> icon;
};

inline constexpr const char* kTrayId = "main-tray";

std::vector<shell::TrayMenuItem> tray_menu();

// The setup step; the handle is the running application.
std::expected<void, std::string> setup_app(shell::App& app);
// The same over a handle and the pieces, for tests.
std::expected<void, std::string> setup_app(shell::ShellHandle& app, const shell::Icon* default_icon,
                                           const std::function<std::expected<void, std::string>(shell::Plugin)>& add_plugin);

}  // namespace varlo
