// The engine runner: runs the engine `varlo` once as a sidecar with an argument list, under a time-out and a cap
// on its output, and gives its standard output or one failure text.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "shell/handle.hpp"
#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"
#include "varlo_client/output.hpp"

namespace varlo {

// How long a run may take from the spawn to the end of the engine's event stream.
inline constexpr std::chrono::seconds kRunTimeout = shell::kSidecarRunTimeout;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using RunResult = std::expected<std::string, std::string>;

// Runs the engine with `args` (one argument each, exactly as given) and `envs` added to the inherited
// environment. At the time-out the engine and the processes it started in its group are killed. Dropping
// (cancelling) the task before it completes stops the collection and closes the engine's standard input, but
// leaves the engine running to its own end.
shell::Task<RunResult> run_sidecar(shell::ShellHandle& app, std::vector<std::string> args, EnvPairs envs);

// The same with another time-out: only tests use it.
shell::Task<RunResult> run_sidecar_with_timeout(shell::ShellHandle& app, std::vector<std::string> args,
                                                EnvPairs envs, std::chrono::seconds timeout);

// Takes every event of the stream until it ends, into `output`.
shell::Task<void> collect_output(shell::SidecarEvents& events, SidecarOutput& output);

}  // namespace varlo
