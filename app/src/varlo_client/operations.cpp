// The engine operations, in the order of their command lines; each owns its argument list and the engine's
// output until it returns.
#include "varlo_client/operations.hpp"

#include <string_view>
#include <utility>

#include "varlo_client/engine_args.hpp"

namespace varlo {

namespace {

// The text operations come here. The engine's standard output is handed back as it came, and a
// failure from the runner passes through unchanged. Only the index operations pass a length other
// than quick.
shell::Task<Outcome<std::string>> run(shell::ShellHandle& app, ArgList args, RunLength length = RunLength::quick) {
    co_return co_await run_sidecar(app, std::move(args), {}, length);
}

// Runs the engine and reads its whole standard output with `parse`; a failed reading names the reading error
// and shows the start of the output as it came.
template <class Record, class Parse>
shell::Task<Outcome<Record>> run_and_read(shell::ShellHandle& app, ArgList args, Parse parse) {
    // No length is passed here, so every reading operation runs under run_sidecar's default
    // length.
    auto output = co_await run_sidecar(app, std::move(args), {});
    if (!output) co_return std::unexpected(std::move(output.error()));
    // parse reads a view of output, which lives in this frame until the record is returned, so the
    // view stays valid through the parse.
    auto record = parse(std::string_view(*output));
    // For an error "bad" and output "oops", the text is "Failed to parse response: bad (preview:
    // oops)". Output longer than 200 characters is cut to its first 200.
    if (!record) co_return std::unexpected(parse_failure_text(record.error(), *output));
    co_return std::move(*record);
}

}  // namespace

// For the query "-draft", limit 20 and no_semantic, the arguments are search --json --limit 20
// --no-semantic -- -draft. The query "report" keeps its place right after search.
shell::Task<Outcome<SearchResponse>> run_search(shell::ShellHandle& app, std::string query, std::uint64_t limit,
                                                bool no_semantic) {
    return run_and_read<SearchResponse>(app, search_args(std::move(query), limit, no_semantic),
                                        [](std::string_view text) { return parse_search_response(text); });
}

shell::Task<Outcome<SearchResponse>> fetch_recent_files(shell::ShellHandle& app, std::uint64_t limit) {
    return run_and_read<SearchResponse>(app, recent_files_args(limit),
                                        [](std::string_view text) { return parse_search_response(text); });
}

shell::Task<Outcome<void>> record_interaction(shell::ShellHandle& app, std::string path, std::string action) {
    auto output = co_await run_sidecar(app, interaction_args(std::move(path), std::move(action)), {});
    if (!output) co_return std::unexpected(std::move(output.error()));
    co_return Outcome<void>{};
}

shell::Task<Outcome<IndexStatus>> fetch_index_status(shell::ShellHandle& app) {
    return run_and_read<IndexStatus>(app, index_status_args(),
                                     [](std::string_view text) { return parse_index_status(text); });
}

shell::Task<Outcome<std::string>> fetch_engine_version(shell::ShellHandle& app) {
    return run(app, engine_version_args());
}

shell::Task<Outcome<DoctorReport>> fetch_doctor_report(shell::ShellHandle& app) {
    return run_and_read<DoctorReport>(app, doctor_report_args(),
                                      [](std::string_view text) { return parse_doctor_report(text); });
}

shell::Task<Outcome<std::string>> add_index_path(shell::ShellHandle& app, std::string path) {
    return run(app, add_index_path_args(std::move(path)), RunLength::index_work);
}

shell::Task<Outcome<std::string>> rebuild_index(shell::ShellHandle& app, std::optional<std::string> preset,
                                                std::optional<std::string> paths) {
    return run(app, rebuild_index_args(std::move(preset), std::move(paths)), RunLength::index_work);
}

shell::Task<Outcome<std::string>> sync_index(shell::ShellHandle& app) {
    return run(app, sync_index_args(), RunLength::index_work);
}

// The key is passed with the quick length. If it begins with "-", it goes after "--" so that the
// engine takes it as a value.
shell::Task<Outcome<std::string>> store_api_key(shell::ShellHandle& app, std::string key) {
    return run(app, store_api_key_args(std::move(key)));
}

shell::Task<Outcome<std::string>> fetch_api_key_status(shell::ShellHandle& app) {
    return run(app, api_key_status_args());
}

}  // namespace varlo
