// The Linux backend of the shell (GTK 3, WebKitGTK 4.1, X11). This header includes nothing of GTK, so that
// `main` can pick the backend without seeing the platform.
#pragma once

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

// Must be made and run on the main thread.
std::unique_ptr<Backend> make_backend();

}  // namespace shell::gtk
