// One engine run: look-up, spawn, collection under the time-out, and the decision.
#include "varlo_client/runner.hpp"

#include <exception>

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
    SidecarOutput output;
    switch (co_await shell::collect_with_timeout(service, *spawned, output, timeout)) {
        case shell::CollectEnd::abandoned:
            // The caller gave the run up: no one reads this result, and the engine runs on.
            co_return std::unexpected("varlo run abandoned");
        case shell::CollectEnd::timed_out:
            // The engine and everything it started have been killed, and have ended; what was collected is
            // dropped.
            co_return std::unexpected(timed_out_text(timeout));
        case shell::CollectEnd::complete:
            break;
    }
    co_return decide_finished_run(std::move(output));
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

}  // namespace

std::chrono::seconds run_bound(shell::ShellHandle& app, RunLength length) {
    RunBounds bounds;
    if (const RunBounds* set = app.state().try_get<RunBounds>()) bounds = *set;
    return length == RunLength::index_work ? bounds.index_work : bounds.quick;
}

std::string timed_out_text(std::chrono::seconds bound) {
    return "varlo timed out after " + std::to_string(bound.count()) + "s";
}

shell::Task<void> collect_output(shell::SidecarEvents& events, SidecarOutput& output) {
    return shell::collect_output(events, output);
}

shell::Task<RunResult> run_sidecar(shell::ShellHandle& app, std::vector<std::string> args, EnvPairs envs,
                                   RunLength length) {
    return run_sidecar_with_timeout(app, std::move(args), std::move(envs), run_bound(app, length));
}

}  // namespace varlo
