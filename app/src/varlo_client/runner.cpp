// One engine run: look-up, spawn, collection under the time-out, and the decision.
#include "varlo_client/runner.hpp"

#include <exception>
#include <type_traits>
#include <variant>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varlo {

namespace {

shell::Task<RunResult> run_on_strand(shell::ShellHandle& app, std::vector<std::string> args, EnvPairs envs,
                                     std::chrono::seconds timeout) {
    auto& service = app.sidecar();
    auto command = service.sidecar("varlo");
    if (!command) co_return std::unexpected("sidecar lookup failed: " + command.error());
    for (auto& arg : args) command->arg(std::move(arg));
    for (auto& [name, value] : envs) command->env(std::move(name), std::move(value));

    auto spawned = service.spawn(std::move(*command));
    if (!spawned) co_return std::unexpected("sidecar spawn failed: " + spawned.error());

    // The deadline counts from right after the spawn; look-up and spawn are not part of it.
    spawned->events.set_deadline(std::chrono::steady_clock::now() + timeout);
    SidecarOutput output;
    co_await collect_output(spawned->events, output);

    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
        // The caller gave the run up: no one reads this result, and the engine runs on.
        co_return std::unexpected("varlo run abandoned");
    }
    if (spawned->events.timed_out()) {
        (void)service.kill(std::move(spawned->child));
        co_return std::unexpected("varlo timed out after " + std::to_string(timeout.count()) + "s");
    }
    co_return decide_finished_run(std::move(output));
}

}  // namespace

shell::Task<void> collect_output(shell::SidecarEvents& events, SidecarOutput& output) {
    for (;;) {
        // Events already taken from the service are handled without suspending for each one.
        auto event = events.poll();
        if (!event) event = co_await events.next();
        if (!event) break;
        if (auto* out = std::get_if<shell::SidecarStdout>(&*event)) {
            accept_chunk(output, OutputStream::standard_output, std::move(out->bytes));
        } else if (auto* err = std::get_if<shell::SidecarStderr>(&*event)) {
            accept_chunk(output, OutputStream::standard_error, std::move(err->bytes));
        } else if (auto* ended = std::get_if<shell::SidecarTerminated>(&*event)) {
            output.exit_code = ended->code;
        }
        // Errors of the service are dropped: a missing termination already says enough.
    }
}

shell::Task<RunResult> run_sidecar_with_timeout(shell::ShellHandle& app, std::vector<std::string> args,
                                                EnvPairs envs, std::chrono::seconds timeout) {
    // The run and a caller's cancellation must not meet on two threads: a task of the run time is a strand
    // already; anything else moves to a strand of its own.
    using Strand = asio::strand<asio::io_context::executor_type>;
    auto current = co_await asio::this_coro::executor;
    try {
        if (current.target<Strand>() != nullptr) {
            co_return co_await run_on_strand(app, std::move(args), std::move(envs), timeout);
        }
        co_return co_await asio::co_spawn(asio::make_strand(app.runtime().executor()),
                                          run_on_strand(app, std::move(args), std::move(envs), timeout),
                                          asio::use_awaitable);
    } catch (const std::exception& error) {
        co_return std::unexpected(std::string("sidecar failed: ") + error.what());
    }
}

shell::Task<RunResult> run_sidecar(shell::ShellHandle& app, std::vector<std::string> args, EnvPairs envs) {
    return run_sidecar_with_timeout(app, std::move(args), std::move(envs), kRunTimeout);
}

}  // namespace varlo
