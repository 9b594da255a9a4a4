// The engine operations: one asynchronous operation for each thing the application asks of the engine. Each
// runs the engine once through the runner and reads its answer as a record or gives it back as text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/handle.hpp"
#include "shell/runtime.hpp"
#include "varlo_client/doctor_report.hpp"
#include "varlo_client/index_status.hpp"
#include "varlo_client/runner.hpp"
#include "varlo_client/search_records.hpp"

namespace varlo {

template <class T>
using Outcome = std::expected<T, std::string>;

shell::Task<Outcome<SearchResponse>> run_search(shell::ShellHandle& app, std::string query, std::uint64_t limit,
                                                bool no_semantic);
shell::Task<Outcome<SearchResponse>> fetch_recent_files(shell::ShellHandle& app, std::uint64_t limit);
// The engine's output is dropped.
shell::Task<Outcome<void>> record_interaction(shell::ShellHandle& app, std::string path, std::string action);
shell::Task<Outcome<IndexStatus>> fetch_index_status(shell::ShellHandle& app);
shell::Task<Outcome<std::string>> fetch_engine_version(shell::ShellHandle& app);
shell::Task<Outcome<DoctorReport>> fetch_doctor_report(shell::ShellHandle& app);
// Index work: these three run under the long bound of index work, the others under the quick one.
shell::Task<Outcome<std::string>> add_index_path(shell::ShellHandle& app, std::string path);
shell::Task<Outcome<std::string>> rebuild_index(shell::ShellHandle& app, std::optional<std::string> preset,
                                                std::optional<std::string> paths);
shell::Task<Outcome<std::string>> sync_index(shell::ShellHandle& app);
// The key reaches the engine as an argument of this one run; nothing here logs or keeps it.
shell::Task<Outcome<std::string>> store_api_key(shell::ShellHandle& app, std::string key);
shell::Task<Outcome<std::string>> fetch_api_key_status(shell::ShellHandle& app);

}  // namespace varlo
