// Bodies of the engine commands.
#include "commands/engine_commands.hpp"

#include <utility>
#include <vector>

#include "background/index_news.hpp"
#include "base/white_space.hpp"
#include "varlo_client/operations.hpp"
#include "varlo_client/sync_lock.hpp"

namespace varlo::commands {
namespace {

// The records' writers give JSON text, which is the answer as it stands: the page gets it without a second
// reading, with the keys in the record's order.
CommandResult written_answer(std::string text) { return shell::JsonText::from_writer(std::move(text)); }

CommandResult text_answer(varlo::Outcome<std::string> out) {
    if (!out) return std::unexpected(std::move(out.error()));
    return json::Value(std::move(*out));
}

CommandResult trimmed_answer(varlo::Outcome<std::string> out) {
    if (!out) return std::unexpected(std::move(out.error()));
    return json::Value(std::string(base::trim_white_space(*out)));
}

// Why remove_scan_path refuses to rebuild over a remaining folder whose name holds a comma.
std::string comma_in_folder_text(const std::string& folder) {
    return "cannot remove scan path while \"" + folder +
           "\" is indexed: its name has a comma, which the engine would read as two folders";
}

// The paths of a health report's folder list without every entry equal (byte for byte) to `removed`, joined
// with ",".
std::string remaining_scan_paths(const std::vector<std::string>& listed, const std::string& removed) {
    std::string joined;
    bool first = true;
    for (const auto& p : listed) {
        if (p == removed) continue;
        if (!first) joined += ',';
        joined += p;
        first = false;
    }
    return joined;
}

}  // namespace

CommandResult search_answer(varlo::Outcome<SearchResponse> out) {
    if (!out) return std::unexpected(std::move(out.error()));
    return written_answer(search_response_to_json(std::move(*out)));
}

shell::Task<CommandResult> search(shell::ShellHandle& app, std::string query, std::uint64_t limit, bool no_semantic) {
    co_return search_answer(co_await varlo::run_search(app, std::move(query), limit, no_semantic));
}

shell::Task<CommandResult> get_recent_files(shell::ShellHandle& app, std::uint64_t limit) {
    co_return search_answer(co_await varlo::fetch_recent_files(app, limit));
}

shell::Task<CommandResult> track_interaction(shell::ShellHandle& app, std::string path, std::string action) {
    auto out = co_await varlo::record_interaction(app, std::move(path), std::move(action));
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return json::Value(nullptr);
}

shell::Task<CommandResult> get_index_status(shell::ShellHandle& app) {
    auto out = co_await varlo::fetch_index_status(app);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return written_answer(index_status_to_json(std::move(*out)));
}

shell::Task<CommandResult> get_varlo_version(shell::ShellHandle& app) {
    co_return trimmed_answer(co_await varlo::fetch_engine_version(app));
}

shell::Task<CommandResult> get_doctor_report(shell::ShellHandle& app) {
    auto out = co_await varlo::fetch_doctor_report(app);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return written_answer(doctor_report_to_json(std::move(*out)));
}

shell::Task<CommandResult> add_scan_path(shell::ShellHandle& app, std::string path) {
    co_return text_answer(co_await varlo::add_index_path(app, std::move(path)));
}

shell::Task<CommandResult> remove_scan_path(shell::ShellHandle& app, std::string path) {
    auto report = co_await varlo::fetch_doctor_report(app);
    if (!report) co_return std::unexpected(std::move(report.error()));
    std::vector<std::string> listed;
    for (const auto& sp : report->scan_paths) listed.push_back(sp.path);
    std::string rest = remaining_scan_paths(listed, path);
    // Nothing left also covers a list whose only entries are the removed path: the engine is never told to
    // index no folder at all.
    bool any_left = false;
    for (const auto& p : listed) any_left = any_left || p != path;
    if (!any_left) co_return std::unexpected(std::string(kCannotRemoveLastScanPath));
    // The engine takes the folders as one text joined with commas: a folder whose name holds one would reach it
    // as two folders that do not exist, and the rebuild would drop it from the index.
    for (const auto& p : listed) {
        if (p != path && p.find(',') != std::string::npos) co_return std::unexpected(comma_in_folder_text(p));
    }
    co_return text_answer(co_await varlo::rebuild_index(app, std::nullopt, std::move(rest)));
}

shell::Task<CommandResult> run_reindex(shell::ShellHandle& app) {
    auto guard = varlo::try_take_sync_lock(app.state());
    if (!guard) co_return std::unexpected(std::string(kSyncInProgress));
    auto out = co_await varlo::rebuild_index(app, std::nullopt, std::nullopt);
    guard->release();
    co_return text_answer(std::move(out));
}

shell::Task<CommandResult> run_sync(shell::ShellHandle& app) {
    auto guard = varlo::try_take_sync_lock(app.state());
    if (!guard) co_return std::unexpected(std::string(kSyncInProgress));
    // The user's sync is news for every window, as the background thread's are.
    tell_index_work(app, kIndexSyncEvent, "syncing", true);
    auto out = co_await varlo::sync_index(app);
    guard->release();
    if (out) {
        tell_index_work(app, kIndexSyncEvent, "complete", false);
    } else if (out.error() == varlo::timed_out_text(varlo::run_bound(app, varlo::RunLength::index_work))) {
        tell_index_work(app, kIndexSyncEvent, "error: sync timed out", false);
    } else {
        tell_index_work(app, kIndexSyncEvent, "error: " + out.error(), false);
    }
    co_return text_answer(std::move(out));
}

shell::Task<CommandResult> set_api_key(shell::ShellHandle& app, std::string key) {
    co_return text_answer(co_await varlo::store_api_key(app, std::move(key)));
}

shell::Task<CommandResult> get_api_key_status(shell::ShellHandle& app) {
    co_return trimmed_answer(co_await varlo::fetch_api_key_status(app));
}

}  // namespace varlo::commands
