// The commands of the web user interface that run the outside engine. Each runs as a task on the async run time,
// makes one engine run (two for remove_scan_path) and turns its result into the command's answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.hpp"
#include "shell/handle.hpp"
#include "shell/runtime.hpp"
#include "shell/wire.hpp"
#include "varlo_client/operations.hpp"

namespace varlo::commands {

// A command's answer: the value of a success (a JSON value, or the JSON text of a record written back, which
// goes to the page as it is), or the failure text the page receives.
using CommandResult = std::expected<shell::Answer, std::string>;

inline constexpr const char* kSyncInProgress = "sync already in progress";
inline constexpr const char* kCannotRemoveLastScanPath = "cannot remove last scan path";

// The answer of search and get_recent_files: the engine's record written back, or the operation's failure text.
CommandResult search_answer(varlo::Outcome<SearchResponse> out);

shell::Task<CommandResult> search(shell::ShellHandle& app, std::string query, std::uint64_t limit, bool no_semantic);
shell::Task<CommandResult> get_recent_files(shell::ShellHandle& app, std::uint64_t limit);
shell::Task<CommandResult> track_interaction(shell::ShellHandle& app, std::string path, std::string action);
shell::Task<CommandResult> get_index_status(shell::ShellHandle& app);
shell::Task<CommandResult> get_varlo_version(shell::ShellHandle& app);
shell::Task<CommandResult> get_doctor_report(shell::ShellHandle& app);
shell::Task<CommandResult> add_scan_path(shell::ShellHandle& app, std::string path);
shell::Task<CommandResult> remove_scan_path(shell::ShellHandle& app, std::string path);
shell::Task<CommandResult> run_reindex(shell::ShellHandle& app);
shell::Task<CommandResult> run_sync(shell::ShellHandle& app);
shell::Task<CommandResult> set_api_key(shell::ShellHandle& app, std::string key);
shell::Task<CommandResult> get_api_key_status(shell::ShellHandle& app);

}  // namespace varlo::commands
