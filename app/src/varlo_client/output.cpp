// Deciding a finished run from what it collected.
#include "varlo_client/output.hpp"

#include "base/white_space.hpp"
#include "varlo_client/text.hpp"

namespace varlo {

// Trimming comes before cutting, so leading white space does not use up the excerpt's length. The
// result is a view into stderr_text and is valid only while that text lives.
std::string_view stderr_excerpt(std::string_view stderr_text) noexcept {
    return first_chars(base::trim_white_space(stderr_text), kStderrExcerptChars);
}

std::expected<std::string, std::string> decide_finished_run(SidecarOutput&& output) {
    if (output.exceeded) {
        // A cap of 10 MiB prints as 10; the integer division drops any remainder.
        return std::unexpected("varlo output exceeded " + std::to_string(kOutputCap / (1024 * 1024)) + " MB limit");
    }
    if (output.exit_code == 0) return std::move(output.stdout_text);
    std::string excerpt(stderr_excerpt(output.stderr_text));
    // Reached with a nonzero exit code or with none at all.
    if (output.exit_code) {
        return std::unexpected("varlo exited " + std::to_string(*output.exit_code) + " (stderr: " + excerpt + ")");
    }
    return std::unexpected("varlo terminated without exit code (stderr: " + excerpt + ")");
}

}  // namespace varlo
