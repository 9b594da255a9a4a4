// Collecting what a sidecar run writes: both output texts decoded as UTF-8 under a cap, the exit code, and a
// time-out after which the child's whole process group is killed. The engine runner and the shell plug-in's
// execute command share it, so that every run of a sidecar is bounded the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"

namespace shell {

// Cap on each of the two collected texts, in bytes of decoded UTF-8 (10 MiB).
inline constexpr std::size_t kSidecarOutputCap = 10u * 1024u * 1024u;
// How long a run may take from the spawn to the end of its event stream.
inline constexpr std::chrono::seconds kSidecarRunTimeout{30};

struct SidecarOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;
    bool exceeded = false;   // a chunk was refused for the cap; never cleared
    // Of the termination and the service's errors: only the shell plug-in's answer reports them.
    std::optional<std::int32_t> signal = std::nullopt;
    std::string error = {};
};

enum class OutputStream { standard_output, standard_error };

// Takes one chunk of the given stream: decoded by itself (U+FFFD for invalid bytes) and appended, or dropped
// when the cap was already passed or would be passed by it. One flag serves both streams.
void accept_chunk(SidecarOutput& output, OutputStream stream, std::string bytes);

// Takes every event of the stream until it ends, into `output`, as accept_chunk takes each chunk.
Task<void> collect_output(SidecarEvents& events, SidecarOutput& output);

enum class CollectEnd {
    complete,    // the event stream ended
    timed_out,   // the deadline passed first; the child's process group has been killed, and the child has ended
    abandoned,   // the task was cancelled; the child runs on
};

// Collects the events of a spawned child until its stream ends, at most `timeout` from now. On time-out the
// child and every process of its group are killed (a failed kill is ignored), what was collected is left as it
// stands, and the collection completes once the child has ended and been reaped. Run it on a strand (a task of
// the run time is one).
Task<CollectEnd> collect_with_timeout(SidecarService& service, SidecarSpawn& spawned, SidecarOutput& output,
                                      std::chrono::steady_clock::duration timeout);

}  // namespace shell
