// The local commands' services over the shell's plug-ins: the settings store, start at login and the trash, and
// the desktop's hot keys through the global-shortcut plug-in, and the handler that plug-in is made with.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "facilities/services.hpp"
#include "shell/hotkey.hpp"
#include "shell/plugins/global_shortcut.hpp"

namespace varlo {

using TrashFn = std::function<std::expected<void, std::string>(const std::string&)>;

// Looks the plug-ins' stores and start-at-login entry up in the running application when first used.
Services plugin_services(std::shared_ptr<AppSlot> slot, TrashFn trash);

// The desktop's hot keys registered through the global-shortcut plug-in of the running application, each with
// a handler of its own that passes its presses on to the service's handler.
std::shared_ptr<shell::HotKeyService> plugin_hotkeys(std::shared_ptr<AppSlot> slot);

// Handles the hot keys that native code registers through the plug-in without a handler of their own: the
// captured Command+Shift+F toggles the panel.
void handle_plugin_shortcut(shell::ShellHandle& app, const shell::HotKey& pressed, shell::HotKeyState state);

}  // namespace varlo
