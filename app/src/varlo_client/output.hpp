// What one engine run collects from the engine's two output streams, and how the collected output decides the
// run's result once the engine has ended. The collecting itself is the sidecar service's, shared with the shell
// plug-in's execute command.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/sidecar_output.hpp"

namespace varlo {

// Cap on each of the two collected texts, in bytes of decoded UTF-8 (10 MiB).
inline constexpr std::size_t kOutputCap = shell::kSidecarOutputCap;
// Length of the standard-error excerpt in failure texts, in characters.
inline constexpr std::size_t kStderrExcerptChars = 200;

using shell::OutputStream;
using shell::SidecarOutput;

// Takes one chunk of the given stream: decoded by itself (U+FFFD for invalid bytes) and appended, or dropped
// when the cap was already passed or would be passed by it. One flag serves both streams.
using shell::accept_chunk;

// The standard error without its surrounding white space, cut to its first 200 characters.
std::string_view stderr_excerpt(std::string_view stderr_text) noexcept;

// The result of a run whose event stream has ended: the standard output when the engine exited with 0, else the
// failure text (cap first, then the exit code, then the lack of one).
std::expected<std::string, std::string> decide_finished_run(SidecarOutput&& output);

}  // namespace varlo
