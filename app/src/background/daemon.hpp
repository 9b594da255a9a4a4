// The background index sync: a thread of its own that runs one initial sync when the engine has indexed nothing,
// then asks the engine to sync its index every five minutes (ten after a failed attempt), telling every window
// through the events "index-progress" and "index-sync". Each engine call runs under the runner's bound of its
// kind (quick for the status check, index work for the syncs), and the thread waits for it to end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/handle.hpp"

namespace varlo {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

struct DaemonOptions {
    std::chrono::milliseconds wait{std::chrono::seconds(300)};               // while the last sync succeeded
    std::chrono::milliseconds wait_after_failure{std::chrono::seconds(600)};
    std::chrono::milliseconds step{500};                                     // of the wait and the flag checks
    // How a step of the wait is slept, and where the diagnostics go; tests replace both.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(const std::string&)> log;
};

// Starts the thread (detached) and returns its stop handle. A thread that cannot be started ends the process.
ShutdownFlag start_daemon(shell::ShellHandle& app, DaemonOptions options = {});

// The thread's body; returns once it has seen the flag set.
void daemon_loop(shell::ShellHandle& app, ShutdownFlag shutdown, DaemonOptions options = {});

// A duration as the diagnostics show it: "30s", "250ms", "1.5s".
std::string describe_duration(std::chrono::milliseconds d);

}  // namespace varlo
