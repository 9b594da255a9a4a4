// The command dispatcher: the one handler of the application's own commands. Every command is one row of one
// table: its name, its kind, the keys and types of its arguments, and its body. Local commands run at once on the
// calling (main) thread; engine commands run as tasks of their own on the async run time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/engine_commands.hpp"
#include "json/value.hpp"
#include "shell/app.hpp"
#include "shell/handle.hpp"
#include "shell/runtime.hpp"

namespace varlo {

// Receives the command's answer, once.
using Reply = std::function<void(commands::CommandResult)>;

enum class CommandKind {
    local,    // answered at once, on the thread that delivered the request
    engine,   // a task of its own on the async run time: it runs the engine, which may take long
};

// How an argument is read from the page's JSON: a string as it is, an integer of 0 or more, true or false.
enum class ArgType { text, u64, boolean };

struct CommandArg {
    std::string_view key;
    ArgType type;
};

struct CommandRow;
// The body behind its argument reading: the arguments are read in the row's order, the first failing one is the
// answer and the body does not run. A row of kind local has `answer`, one of kind engine has `task`.
using LocalRun = commands::CommandResult (*)(shell::ShellHandle&, const CommandRow&, const json::Value&);
using EngineRun = shell::Task<commands::CommandResult> (*)(shell::ShellHandle&, const CommandRow&, json::Value);

inline constexpr std::size_t kMaxCommandArgs = 3;

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    std::array<CommandArg, kMaxCommandArgs> args{};
    std::size_t arg_count = 0;
    LocalRun answer = nullptr;
    EngineRun task = nullptr;

    std::span<const CommandArg> arguments() const { return {args.data(), arg_count}; }
};

// Every command of the application, one row each.
std::span<const CommandRow> command_table();

// The row named exactly `name` (byte for byte, nothing trimmed), or nullptr.
const CommandRow* find_command(std::string_view name);

// Takes the request when `name` is a command and answers it through `reply` (at once, or later from a task);
// false, with `reply` unused, for a name it does not know.
bool dispatch_command(shell::ShellHandle& app, std::string name, json::Value args, Reply reply);

// The shell's entry: the request's application and responder.
bool dispatch_command(shell::CommandRequest& request);

}  // namespace varlo
