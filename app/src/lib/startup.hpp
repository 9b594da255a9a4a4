// Start-up: the application builder with its plug-ins, the managed state and handlers, the context built on a
// thread of its own, and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/services.hpp"
#include "lib/setup.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace varlo {

inline constexpr const char* kPackageName = "varlo-desktop";
inline constexpr const char* kPackageVersion = "0.1.0";

// "varlo-desktop@0.1.0", computed once.
const std::string& release_name();

// The running application, once there is one: handlers made before it exists reach it through this.
struct AppSlot {
    shell::ShellHandle* app = nullptr;
};

// Everything start-up takes from the platform.
struct StartupPieces {
    std::shared_ptr<AppSlot> slot = std::make_shared<AppSlot>();
    Platform platform;
    Services services;
    std::function<std::unique_ptr<shell::Backend>()> backend;
    std::function<shell::AppContext()> context;   // ends the process when it cannot be built
};

// The builder with the plug-ins in their order; the hot-key handler is given the captured hot key here.
shell::Builder build_app(StartupPieces& pieces);

// Registers state and handlers, builds the application from the context and runs the event loop. Ends the
// process with the loop's exit code; returns only when the application cannot be built (with 1).
int run_app(shell::Builder builder, StartupPieces pieces);

}  // namespace varlo
