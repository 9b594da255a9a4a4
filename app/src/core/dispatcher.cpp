// The command table, argument reading and the engine commands' tasks.
#include "core/dispatcher.hpp"

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "commands/local_commands.hpp"
#include "shell/args.hpp"

namespace varlo {
namespace {

using commands::CommandResult;
using shell::Task;

constexpr std::array<std::string_view, 12> kEngineCommands = {
    "search",       "get_recent_files", "track_interaction", "get_index_status", "get_varlo_version",
    "get_doctor_report", "add_scan_path", "remove_scan_path", "run_reindex",      "run_sync",
    "set_api_key",  "get_api_key_status"};
constexpr std::array<std::string_view, 8> kLocalCommands = {
    "get_home_dir", "hide_overlay", "move_to_trash", "open_settings",
    "set_autostart", "get_autostart_status", "get_theme", "set_theme"};

bool is_engine_command(std::string_view name) {
    for (auto c : kEngineCommands)
        if (c == name) return true;
    return false;
}

// Arguments are read in the table's order: the first failing one is the answer.
#define VARLO_ARG(var, reader, key)                              \
    auto var = reader(args, name, key);                          \
    if (!var) return std::unexpected(std::move(var.error()))

#define VARLO_CO_ARG(var, reader, key)                           \
    auto var = reader(args, name, key);                          \
    if (!var) co_return std::unexpected(std::move(var.error()))

CommandResult run_local(shell::ShellHandle& app, std::string_view name, const json::Value& args) {
    if (name == "get_home_dir") return commands::get_home_dir();
    if (name == "hide_overlay") return commands::hide_overlay(app);
    if (name == "move_to_trash") {
        VARLO_ARG(path, shell::arg_text, "path");
        return commands::move_to_trash(app, *path);
    }
    if (name == "open_settings") return commands::open_settings(app);
    if (name == "set_autostart") {
        VARLO_ARG(enabled, shell::arg_bool, "enabled");
        return commands::set_autostart(app, *enabled);
    }
    if (name == "get_autostart_status") return commands::get_autostart_status(app);
    if (name == "get_theme") return commands::get_theme(app);
    VARLO_ARG(theme, shell::arg_text, "theme");
    return commands::set_theme(app, std::move(*theme));
}

Task<CommandResult> run_engine(shell::ShellHandle& app, std::string name, json::Value args) {
    if (name == "search") {
        VARLO_CO_ARG(query, shell::arg_text, "query");
        VARLO_CO_ARG(limit, shell::arg_u64, "limit");
        VARLO_CO_ARG(no_semantic, shell::arg_bool, "noSemantic");
        co_return co_await commands::search(app, std::move(*query), *limit, *no_semantic);
    }
    if (name == "get_recent_files") {
        VARLO_CO_ARG(limit, shell::arg_u64, "limit");
        co_return co_await commands::get_recent_files(app, *limit);
    }
    if (name == "track_interaction") {
        VARLO_CO_ARG(path, shell::arg_text, "path");
        VARLO_CO_ARG(action, shell::arg_text, "action");
        co_return co_await commands::track_interaction(app, std::move(*path), std::move(*action));
    }
    if (name == "get_index_status") co_return co_await commands::get_index_status(app);
    if (name == "get_varlo_version") co_return co_await commands::get_varlo_version(app);
    if (name == "get_doctor_report") co_return co_await commands::get_doctor_report(app);
    if (name == "add_scan_path") {
        VARLO_CO_ARG(path, shell::arg_text, "path");
        co_return co_await commands::add_scan_path(app, std::move(*path));
    }
    if (name == "remove_scan_path") {
        VARLO_CO_ARG(path, shell::arg_text, "path");
        co_return co_await commands::remove_scan_path(app, std::move(*path));
    }
    if (name == "run_reindex") co_return co_await commands::run_reindex(app);
    if (name == "run_sync") co_return co_await commands::run_sync(app);
    if (name == "set_api_key") {
        VARLO_CO_ARG(key, shell::arg_text, "key");
        co_return co_await commands::set_api_key(app, std::move(*key));
    }
    co_return co_await commands::get_api_key_status(app);
}

#undef VARLO_ARG
#undef VARLO_CO_ARG

// The task owns the request; nothing waits for it. A failure that escapes as an exception still answers the
// page, instead of ending the worker thread.
Task<void> engine_task(shell::ShellHandle& app, std::string name, json::Value args, Reply reply) {
    std::optional<CommandResult> result;
    try {
        result = co_await run_engine(app, std::move(name), std::move(args));
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    reply(std::move(*result));
}

}  // namespace

bool is_command(std::string_view name) {
    if (is_engine_command(name)) return true;
    for (auto c : kLocalCommands)
        if (c == name) return true;
    return false;
}

bool dispatch_command(shell::ShellHandle& app, std::string name, json::Value args, Reply reply) {
    if (!is_command(name)) return false;
    if (is_engine_command(name)) {
        asio::co_spawn(asio::make_strand(app.runtime().context()),
                       engine_task(app, std::move(name), std::move(args), std::move(reply)), asio::detached);
        return true;
    }
    reply(run_local(app, name, args));
    return true;
}

bool dispatch_command(shell::CommandRequest& request) {
    if (request.app == nullptr) return false;
    shell::Responder responder = request.responder;
    return dispatch_command(*request.app, request.name, request.args,
                            [responder](commands::CommandResult result) { responder.answer(std::move(result)); });
}

}  // namespace varlo
