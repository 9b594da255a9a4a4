// The X11 hot keys: a key grab on the root window. This header includes nothing of GTK or X11.
#pragma once

#include <memory>

#include "shell/hotkey.hpp"

namespace shell::gtk {

// Needs the X11 display that GTK opened; registering without one fails.
std::unique_ptr<HotKeyService> make_hotkey_service();

}  // namespace shell::gtk
