// The Linux tray: a status-notifier item with a D-Bus menu on the session bus. This header includes nothing of
// GLib, so that `main` can pick it without seeing the platform.
#pragma once

#include <memory>

#include "shell/tray.hpp"

namespace shell::gtk {

// Icons live on the thread's default GLib main context (the main loop's).
std::unique_ptr<TrayService> make_tray_service();

}  // namespace shell::gtk
