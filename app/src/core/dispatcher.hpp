// The command dispatcher: the one handler of the application's own commands. Local commands run at once on the
// calling (main) thread; engine commands run as tasks of their own on the async run time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/engine_commands.hpp"
#include "json/value.hpp"
#include "shell/app.hpp"
#include "shell/handle.hpp"

namespace varlo {

// Receives the command's answer, once.
using Reply = std::function<void(commands::CommandResult)>;

// True when `name` is one of the application's commands (exact bytes).
bool is_command(std::string_view name);

// Takes the request when `name` is a command and answers it through `reply` (at once, or later from a task);
// false, with `reply` unused, for a name it does not know.
bool dispatch_command(shell::ShellHandle& app, std::string name, json::Value args, Reply reply);

// The shell's entry: the request's application and responder.
bool dispatch_command(shell::CommandRequest& request);

}  // namespace varlo
