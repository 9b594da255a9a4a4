// Engine runs over the runner: the argument list of each operation, and the reading of the records.
#include "commands/engine_calls.hpp"

#include "varlo_client/engine_args.hpp"
#include "varlo_client/runner.hpp"

namespace varlo::engine {
namespace {

// Runs the engine with the given arguments and hands back its output text unread, or the runner's
// error text as it came.
shell::Task<Outcome<std::string>> run(shell::ShellHandle& app, varlo_client::Args args) {
    co_return co_await varlo_client::run_sidecar(app, std::move(args), {});
}

// Like run, but the output must parse into a T: a runner error passes through unchanged, and a
// parse error becomes a text built from that error together with the raw output, so the message
// can show what the engine printed.
template <class T, class Parse>
shell::Task<Outcome<T>> run_record(shell::ShellHandle& app, varlo_client::Args args, Parse parse) {
    auto out = co_await varlo_client::run_sidecar(app, std::move(args), {});
    if (!out) co_return std::unexpected(std::move(out.error()));
    // parse gets the whole output text and yields either the record or an error.
    auto record = parse(*out);
    if (!record) co_return std::unexpected(varlo_client::parse_failure_text(record.error(), *out));
    co_return std::move(*record);
}

}  // namespace

// Search, recent files, index status and the doctor report come back as parsed records; the other
// operations return the engine's text.
shell::Task<Outcome<SearchResponse>> run_search(shell::ShellHandle& app, std::string query, std::uint64_t limit,
                                                bool no_semantic) {
    return run_record<SearchResponse>(app, varlo_client::search_args(std::move(query), limit, no_semantic),
                                      parse_search_response);
}
shell::Task<Outcome<SearchResponse>> fetch_recent_files(shell::ShellHandle& app, std::uint64_t limit) {
    return run_record<SearchResponse>(app, varlo_client::recent_files_args(limit), parse_search_response);
}
shell::Task<Outcome<std::string>> record_interaction(shell::ShellHandle& app, std::string path, std::string action) {
    return run(app, varlo_client::interaction_args(std::move(path), std::move(action)));
}
// The daemon reads a missing or zero files_indexed in this record as an empty index and then runs
// its initial sync; a failed or timed-out check skips that sync.
shell::Task<Outcome<IndexStatus>> fetch_index_status(shell::ShellHandle& app) {
    return run_record<IndexStatus>(app, varlo_client::index_status_args(), parse_index_status);
}
shell::Task<Outcome<std::string>> fetch_engine_version(shell::ShellHandle& app) {
    return run(app, varlo_client::engine_version_args());
}
shell::Task<Outcome<DoctorReport>> fetch_doctor_report(shell::ShellHandle& app) {
    return run_record<DoctorReport>(app, varlo_client::doctor_report_args(), parse_doctor_report);
}
shell::Task<Outcome<std::string>> add_index_path(shell::ShellHandle& app, std::string path) {
    return run(app, varlo_client::add_index_path_args(std::move(path)));
}
shell::Task<Outcome<std::string>> rebuild_index(shell::ShellHandle& app, std::optional<std::string> preset,
                                                std::optional<std::string> paths) {
    return run(app, varlo_client::rebuild_index_args(std::move(preset), std::move(paths)));
}
// The output text goes unread by the daemon, which only tells success from failure and puts the
// error text into its events.
shell::Task<Outcome<std::string>> sync_index(shell::ShellHandle& app) {
    return run(app, varlo_client::sync_index_args());
}
shell::Task<Outcome<std::string>> store_api_key(shell::ShellHandle& app, std::string key) {
    return run(app, varlo_client::store_api_key_args(std::move(key)));
}
shell::Task<Outcome<std::string>> fetch_api_key_status(shell::ShellHandle& app) {
    return run(app, varlo_client::api_key_status_args());
}

}  // namespace varlo::engine
