// The command table, argument reading and the engine commands' tasks.
#include "core/dispatcher.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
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

// ---- argument reading, from the types of a body's parameters ----

template <class T>
struct Arg;
template <>
struct Arg<std::string> {
    static constexpr ArgType type = ArgType::text;
    static auto read(const json::Value& a, std::string_view cmd, std::string_view key) { return shell::arg_text(a, cmd, key); }
};
template <>
struct Arg<std::uint64_t> {
    static constexpr ArgType type = ArgType::u64;
    static auto read(const json::Value& a, std::string_view cmd, std::string_view key) { return shell::arg_u64(a, cmd, key); }
};
template <>
struct Arg<bool> {
    static constexpr ArgType type = ArgType::boolean;
    static auto read(const json::Value& a, std::string_view cmd, std::string_view key) { return shell::arg_bool(a, cmd, key); }
};

// A body's shape: whether it takes the calling page's ShellHandle first, the JSON arguments after it, and whether
// it answers at once (CommandResult) or as a task.
template <class F>
struct Body;
template <class R, class... A>
struct Body<R (*)(A...)> {
    using Params = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr bool takes_app = sizeof...(A) > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<A..., void>>, shell::ShellHandle&>;
    static constexpr bool is_task = std::is_same_v<R, Task<CommandResult>>;
    static_assert(is_task || std::is_same_v<R, CommandResult>, "a command answers a CommandResult, at once or as a task");
};

template <bool Drop, class Tuple>
struct JsonPart {
    using type = Tuple;
};
template <class First, class... Rest>
struct JsonPart<true, std::tuple<First, Rest...>> {
    using type = std::tuple<Rest...>;
};

// The parameters that come from the page's JSON: all but a leading ShellHandle.
template <class F>
using JsonArgs = typename JsonPart<Body<F>::takes_app, typename Body<F>::Params>::type;

// Reads the arguments left to right; the first failure is the result and the keys after it are not read.
template <class... T, std::size_t... I>
std::expected<std::tuple<T...>, std::string> read_args(const CommandRow& row, const json::Value& args,
                                                       std::tuple<T...>*, std::index_sequence<I...>) {
    std::tuple<std::optional<T>...> read;
    std::optional<std::string> failure;
    [[maybe_unused]] auto one = [&]<std::size_t N, class U>(std::integral_constant<std::size_t, N>, std::type_identity<U>) {
        if (failure) return;
        auto v = Arg<U>::read(args, row.name, row.args[N].key);
        if (v) std::get<N>(read) = std::move(*v);
        else failure = std::move(v.error());
    };
    (one(std::integral_constant<std::size_t, I>{}, std::type_identity<T>{}), ...);
    if (failure) return std::unexpected(std::move(*failure));
    return std::tuple<T...>(std::move(*std::get<I>(read))...);
}

template <auto F>
auto read_args(const CommandRow& row, const json::Value& args) {
    using Args = JsonArgs<decltype(F)>;
    return read_args(row, args, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>{});
}

template <auto F, class Tuple>
auto call(shell::ShellHandle& app, Tuple&& values) {
    return std::apply(
        [&](auto&&... a) {
            if constexpr (Body<decltype(F)>::takes_app) return F(app, std::move(a)...);
            else return F(std::move(a)...);
        },
        std::forward<Tuple>(values));
}

template <auto F>
CommandResult run_local(shell::ShellHandle& app, const CommandRow& row, const json::Value& args) {
    auto values = read_args<F>(row, args);
    if (!values) return std::unexpected(std::move(values.error()));
    return call<F>(app, std::move(*values));
}

template <auto F>
Task<CommandResult> run_engine(shell::ShellHandle& app, const CommandRow& row, json::Value args) {
    auto values = read_args<F>(row, args);
    if (!values) co_return std::unexpected(std::move(values.error()));
    co_return co_await call<F>(app, std::move(*values));
}

template <auto F, CommandKind kind, class... Keys>
constexpr CommandRow row_of(std::string_view name, Keys... keys) {
    using Args = JsonArgs<decltype(F)>;
    static_assert(sizeof...(Keys) == std::tuple_size_v<Args>, "one key for each argument of the body");
    static_assert(sizeof...(Keys) <= kMaxCommandArgs);
    CommandRow row{name, kind};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((row.args[I] = CommandArg{keys, Arg<std::tuple_element_t<I, Args>>::type}), ...);
    }(std::index_sequence_for<Keys...>{});
    row.arg_count = sizeof...(Keys);
    if constexpr (kind == CommandKind::engine) row.task = &run_engine<F>;
    else row.answer = &run_local<F>;
    return row;
}

// A command that answers at once: its body returns a CommandResult.
template <auto F, class... Keys>
constexpr CommandRow local(std::string_view name, Keys... keys) {
    static_assert(!Body<decltype(F)>::is_task, "a local command answers at once");
    return row_of<F, CommandKind::local>(name, std::string_view(keys)...);
}

// A command that runs the engine: its body is a task, and it takes the calling page's ShellHandle.
template <auto F, class... Keys>
constexpr CommandRow engine(std::string_view name, Keys... keys) {
    static_assert(Body<decltype(F)>::is_task && Body<decltype(F)>::takes_app, "an engine command is a task");
    return row_of<F, CommandKind::engine>(name, std::string_view(keys)...);
}

// The commands: name, kind, the keys of the body's arguments in its order (their types are the body's), body.
constexpr std::array kCommands = {
    engine<&commands::search>("search", "query", "limit", "noSemantic"),
    engine<&commands::get_recent_files>("get_recent_files", "limit"),
    engine<&commands::track_interaction>("track_interaction", "path", "action"),
    engine<&commands::get_index_status>("get_index_status"),
    engine<&commands::get_varlo_version>("get_varlo_version"),
    engine<&commands::get_doctor_report>("get_doctor_report"),
    engine<&commands::add_scan_path>("add_scan_path", "path"),
    engine<&commands::remove_scan_path>("remove_scan_path", "path"),
    engine<&commands::run_reindex>("run_reindex"),
    engine<&commands::run_sync>("run_sync"),
    engine<&commands::set_api_key>("set_api_key", "key"),
    engine<&commands::get_api_key_status>("get_api_key_status"),
    local<&commands::get_home_dir>("get_home_dir"),
    local<&commands::hide_overlay>("hide_overlay"),
    local<&commands::move_to_trash>("move_to_trash", "path"),
    local<&commands::open_settings>("open_settings"),
    local<&commands::set_autostart>("set_autostart", "enabled"),
    local<&commands::get_autostart_status>("get_autostart_status"),
    local<&commands::get_hotkey_status>("get_hotkey_status"),
    local<&commands::get_sync_status>("get_sync_status"),
    local<&commands::get_theme>("get_theme"),
    local<&commands::set_theme>("set_theme", "theme"),
};

// The task owns the request; nothing waits for it. A failure that escapes as an exception still answers the
// page, instead of ending the worker thread.
Task<void> engine_task(shell::ShellHandle& app, const CommandRow& row, json::Value args, Reply reply) {
    std::optional<CommandResult> result;
    try {
        result = co_await row.task(app, row, std::move(args));
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    reply(std::move(*result));
}

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& row : kCommands)
        if (row.name == name) return &row;
    return nullptr;
}

bool dispatch_command(shell::ShellHandle& app, std::string name, json::Value args, Reply reply) {
    const CommandRow* row = find_command(name);
    if (row == nullptr) return false;
    if (row->kind == CommandKind::engine) {
        asio::co_spawn(asio::make_strand(app.runtime().context()),
                       engine_task(app, *row, std::move(args), std::move(reply)), asio::detached);
        return true;
    }
    reply(row->answer(app, *row, args));
    return true;
}

bool dispatch_command(shell::CommandRequest& request) {
    if (request.app == nullptr) return false;
    shell::Responder responder = request.responder;
    return dispatch_command(*request.app, request.name, request.args,
                            [responder](commands::CommandResult result) { responder.answer(std::move(result)); });
}

}  // namespace varlo
