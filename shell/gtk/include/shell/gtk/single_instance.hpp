// One running application per session and per data folder. The first start owns the application's identifier
// as a name on the session bus, with the freedesktop application interface's Activate on the identifier's object
// path, and holds a lock file in the data folder; a later start asks it to show itself and ends. This header
// includes nothing of GLib, so that `main` can use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shell::gtk {

// Held by the one instance for the life of its process: the bus name and the lock go when the process ends.
class InstanceHold {
public:
    virtual ~InstanceHold() = default;
    // Runs on the main thread, from the main loop, each time a later start asks for the application.
    virtual void on_activate(std::function<void()> fn) = 0;
};

struct InstanceClaim {
    enum class Outcome {
        first,         // this process is the instance; `hold` keeps its name and lock
        handed_over,   // the running instance was asked to show itself and answered
        refused,       // another process runs on the data folder and could not be asked; `message` says why
    };
    Outcome outcome = Outcome::refused;
    std::unique_ptr<InstanceHold> hold;
    std::string message;   // for standard error: what happened, when this process does not run
};

struct InstanceOptions {
    std::string app_id;                  // the bus name, such as "org.example.App"
    std::string app_name = "the application";   // as the messages name it: "<app_name> is already running"
    std::filesystem::path data_folder;   // holds the lock file; empty: no lock, the bus name alone decides
    // A start made by the running instance itself (a restart into a new version) waits this long for its
    // parent to end and free the name and the lock, instead of handing over to a process on its way out.
    std::chrono::milliseconds successor_wait{10000};
    // How long a later start waits for the running instance to answer.
    std::chrono::milliseconds activate_timeout{10000};
};

// Main thread, before the main loop runs and before anything uses the data folder. Without a session bus only
// the lock decides: a later start on the same data folder is refused, since nothing can ask the first to show.
InstanceClaim claim_instance(const InstanceOptions& options);

}  // namespace shell::gtk
