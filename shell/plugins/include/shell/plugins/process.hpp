// Process control: "process" (restart) and the shell plug-in "shell" (execute a sidecar within the grant's
// sidecar argument scope; open an address with its default handler).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/desktop.hpp"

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
    std::string program;   // as the scope names it, e.g. "binaries/varlo"
    std::vector<std::string> args;
};

// Reads {"program", "args": [text...], "options": {"sidecar": true}} and checks it against the sidecar argument
// scope of the grant's command scope. Only sidecars run; the failure never repeats an argument.
std::expected<ExecuteRequest, std::string> checked_execute(const json::Value& args, const Grant& grant);

// Only http, https and mailto addresses go to the default handler through the shell plug-in.
std::expected<std::string, std::string> checked_shell_open(const json::Value& args);

// The plug-in "shell": execute answers {"code", "signal", "stdout", "stderr"} once the sidecar has ended;
// open hands the address to the launcher.
Plugin make_shell_plugin(std::shared_ptr<Launcher> launcher);

}  // namespace shell::plugins
