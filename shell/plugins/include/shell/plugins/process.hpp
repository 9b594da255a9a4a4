// Process control: "process" (restart) and the shell plug-in "shell" (execute a sidecar within the grant's
// sidecar argument scope; open an address with its default handler).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/handle.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/desktop.hpp"
#include "shell/runtime.hpp"
#include "shell/sidecar_output.hpp"

namespace shell::plugins {

// The command line the process was started with (argv, the program name first).
std::expected<std::vector<std::string>, std::string> own_command_line();

// Starts the own executable again with the same arguments, as a process of its own that inherits no
// descriptor beyond standard input, output and error, once this process has ended. The caller then ends the
// application.
std::expected<void, std::string> relaunch();

// relaunch, then end the application's event loop with code 0.
std::expected<void, std::string> restart_app(ShellHandle& handle);

// The plug-in "process": restart {} (never answers on success: the application ends). Ending the application
// is native only: ShellHandle::exit.
Plugin make_process_plugin();

// What a page's execute call asks to run, once it has passed the scope.
struct ExecuteRequest {
    std::string program;   // as the scope names it, e.g. "binaries/helper"
    std::vector<std::string> args;
};

// Reads {"program", "args": [text...], "options": {"sidecar": true}} and checks it against the sidecar argument
// scope of the grant's command scope. Only sidecars run; the failure never repeats an argument.
std::expected<ExecuteRequest, std::string> checked_execute(const json::Value& args, const Grant& grant);

// Only http, https and mailto addresses go to the default handler through the shell plug-in.
std::expected<std::string, std::string> checked_shell_open(const json::Value& args);

// Runs the sidecar `name` (a file name beside the application) with `args`, bounded as the engine runner bounds
// its runs: each output text to 10 MiB, the run to `timeout`, after which the sidecar and the processes it
// started are killed. Answers {"code", "signal", "stdout", "stderr"}, or a failure text: "<name> timed out
// after <seconds>s", "<name> output exceeded 10 MB limit", or the service's own text.
Task<std::expected<json::Value, std::string>> execute_sidecar(
    ShellHandle& app, std::string name, std::vector<std::string> args,
    std::chrono::steady_clock::duration timeout = kSidecarRunTimeout);

// The plug-in "shell": execute answers as execute_sidecar once the sidecar has ended; open hands the address to
// the launcher.
Plugin make_shell_plugin(std::shared_ptr<Launcher> launcher);

}  // namespace shell::plugins
