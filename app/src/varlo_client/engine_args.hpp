// The engine's command lines: the argument list (after the program name) of each engine operation, and the text
// of a failed reading of the engine's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

using ArgList = std::vector<std::string>;

ArgList search_args(std::string query, std::uint64_t limit, bool no_semantic);
ArgList recent_files_args(std::uint64_t limit);
ArgList interaction_args(std::string path, std::string action);
ArgList index_status_args();
ArgList engine_version_args();
ArgList doctor_report_args();
ArgList add_index_path_args(std::string path);
ArgList rebuild_index_args(std::optional<std::string> preset, std::optional<std::string> paths);
ArgList sync_index_args();
ArgList store_api_key_args(std::string key);
ArgList api_key_status_args();

// Length of the output preview in the parse-failure text, in characters.
inline constexpr std::size_t kPreviewChars = 200;

// "Failed to parse response: {error} (preview: {the first 200 characters of the output})".
std::string parse_failure_text(std::string_view error, std::string_view output);

}  // namespace varlo
