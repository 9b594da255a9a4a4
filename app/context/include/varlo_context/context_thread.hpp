// Building the application context at start-up, on a thread of its own with a large stack, and ending the
// process when that fails.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/context.hpp"

namespace varlo {

inline constexpr std::size_t context_thread_stack = 8u * 1024u * 1024u;
inline constexpr int context_failure_exit_code = 101;

// Runs body on a new joinable thread with the given stack size and name, and joins it. Fails with the reason
// when the thread cannot be started. body must not throw.
std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

// Runs build on the context thread (8 MiB stack) and returns what it built. A thread that cannot be started,
// or a building that fails or throws, prints one line on standard error and ends the process with exit code 101.
shell::AppContext build_context_on_thread(const std::function<std::expected<shell::AppContext, std::string>()>& build);

// The start-up road: try_build_app_context on the context thread, handed the embedded pages.
shell::AppContext build_app_context_on_thread(std::shared_ptr<const shell::AssetSource> assets);

}  // namespace varlo
