// What one engine run collects from the engine's two output streams, and how the collected output decides the
// run's result once the engine has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varlo {

// Cap on each of the two collected texts, in bytes of decoded UTF-8 (10 MiB).
inline constexpr std::size_t kOutputCap = 10u * 1024u * 1024u;
// Length of the standard-error excerpt in failure texts, in characters.
inline constexpr std::size_t kStderrExcerptChars = 200;

struct SidecarOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;
    bool exceeded = false;   // a chunk was refused for the cap; never cleared
};

enum class OutputStream { standard_output, standard_error };

// Takes one chunk of the given stream: decoded by itself (U+FFFD for invalid bytes) and appended, or dropped
// when the cap was already passed or would be passed by it. One flag serves both streams.
void accept_chunk(SidecarOutput& output, OutputStream stream, std::string bytes);

// The standard error without its surrounding white space, cut to its first 200 characters.
std::string_view stderr_excerpt(std::string_view stderr_text) noexcept;

// The result of a run whose event stream has ended: the standard output when the engine exited with 0, else the
// failure text (cap first, then the exit code, then the lack of one).
std::expected<std::string, std::string> decide_finished_run(SidecarOutput&& output);

}  // namespace varlo
