// Argument lists of the engine operations. Every text goes to the engine as one argument, unchanged.
#include "varlo_client/engine_args.hpp"

#include "varlo_client/text.hpp"

namespace varlo {

ArgList search_args(std::string query, std::uint64_t limit, bool no_semantic) {
    ArgList args{"search", std::move(query), "--json", "--limit", std::to_string(limit)};
    if (no_semantic) args.emplace_back("--no-semantic");
    return args;
}

ArgList recent_files_args(std::uint64_t limit) {
    // The empty query is a real, empty argument.
    return {"search", "", "--json", "--limit", std::to_string(limit)};
}

ArgList interaction_args(std::string path, std::string action) {
    return {"track", std::move(path), "--action", std::move(action)};
}

ArgList index_status_args() { return {"index", "status", "--json"}; }

ArgList engine_version_args() { return {"--version"}; }

ArgList doctor_report_args() { return {"doctor", "--json"}; }

ArgList add_index_path_args(std::string path) { return {"index", "add-path", std::move(path)}; }

ArgList rebuild_index_args(std::optional<std::string> preset, std::optional<std::string> paths) {
    ArgList args{"index", "rebuild"};
    if (preset) {
        args.emplace_back("--preset");
        args.push_back(std::move(*preset));
    }
    if (paths) {
        args.emplace_back("--paths");
        args.push_back(std::move(*paths));
    }
    return args;
}

ArgList sync_index_args() { return {"index", "sync"}; }

// The engine takes its API key on its command line; the key lives in this list for the one run only.
ArgList store_api_key_args(std::string key) { return {"config", "set-key", std::move(key)}; }

ArgList api_key_status_args() { return {"config", "get-key"}; }

std::string parse_failure_text(std::string_view error, std::string_view output) {
    std::string text = "Failed to parse response: ";
    text.append(error);
    text.append(" (preview: ");
    text.append(first_chars(output, kPreviewChars));
    text.append(")");
    return text;
}

}  // namespace varlo
