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

// How long a quick run (a search, recent files, the status, the health report, the version, the key, an
// interaction) may take from the spawn to the end of the engine's event stream.
inline constexpr std::chrono::seconds kRunTimeout = shell::kSidecarRunTimeout;
// How long index work (a sync, a rebuild, adding a folder) may take. A first indexing or a rebuild of a large
// home folder reads every file and takes minutes, tens of minutes on a slow disk; an hour lets any of them end
// while still ending an engine that hangs, before the next periodic sync would have been due twice over.
inline constexpr std::chrono::seconds kIndexWorkTimeout{3600};

enum class RunLength { quick, index_work };

// The bound of each kind of run. The application uses the defaults; a test registers other ones as managed
// state, to play a time-out without waiting an hour.
struct RunBounds {
    std::chrono::seconds quick = kRunTimeout;
    std::chrono::seconds index_work = kIndexWorkTimeout;
};
std::chrono::seconds run_bound(shell::ShellHandle& app, RunLength length);

// "varlo timed out after {}s": the failure of a run that reached its bound.
std::string timed_out_text(std::chrono::seconds bound);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using RunResult = std::expected<std::string, std::string>;

// Runs the engine with `args` (one argument each, exactly as given) and `envs` added to the inherited
// environment, under the bound of its kind. At the bound the engine and the processes it started in its group
// are killed, and the run ends once the engine has: nothing of a run that timed out still writes when its
// caller hears of it. Dropping (cancelling) the task before it completes stops the collection and closes the
// engine's standard input, but leaves the engine running to its own end.
shell::Task<RunResult> run_sidecar(shell::ShellHandle& app, std::vector<std::string> args, EnvPairs envs,
                                   RunLength length = RunLength::quick);

// Takes every event of the stream until it ends, into `output`.
shell::Task<void> collect_output(shell::SidecarEvents& events, SidecarOutput& output);

}  // namespace varlo
