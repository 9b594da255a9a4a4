// Start-up: the application builder with its plug-ins, the managed state and handlers, the context built on a
// thread of its own, and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "facilities/services.hpp"
#include "core/setup.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace varlo {


// Everything start-up takes from the platform.
struct StartupPieces {
    std::shared_ptr<AppSlot> slot = std::make_shared<AppSlot>();
    // The plug-ins, in the order in which they are added.
    std::vector<shell::Plugin> plugins;
    Platform platform;
    Services services;
    std::function<std::unique_ptr<shell::Backend>()> backend;
    std::function<shell::AppContext()> context;   // ends the process when it cannot be built
};

// The builder with the plug-ins in their order; the hot-key handler is given the captured hot key here.
shell::Builder build_app(StartupPieces& pieces);

// Registers state and handlers, builds the application from the context and runs the event loop; the loop's exit
// code, or 1 when the application cannot be built. Once the loop has ended, the engine runs still going end with
// their process groups. The application is never torn down: the background sync thread is detached and may be
// inside an engine call that uses it, so the process ends with it (the caller ends the process).
int run_app(shell::Builder builder, StartupPieces pieces);

}  // namespace varlo
