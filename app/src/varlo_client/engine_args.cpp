// Argument lists of the engine operations. Every text goes to the engine as one argument, unchanged.
#include "varlo_client/engine_args.hpp"

#include "varlo_client/text.hpp"

namespace varlo {
namespace {

// The engine reads its command line with a usual option parser, which takes an argument that begins with "-"
// for an option wherever it stands ("--help" prints the usage, "-x" is refused), and takes everything after "--"
// for values. A text of the user's that begins with "-" therefore goes last, after the options and a "--"; any
// other text keeps its place, so that the usual command lines stay as they are.
bool reads_as_option(std::string_view text) { return text.starts_with('-'); }

// `head` (the command's words), then `value` and `options` in the order that keeps `value` a value.
ArgList with_value(ArgList head, std::string value, ArgList options) {
    const bool last = reads_as_option(value);
    if (!last) head.push_back(std::move(value));
    head.insert(head.end(), std::make_move_iterator(options.begin()), std::make_move_iterator(options.end()));
    if (last) {
        head.emplace_back("--");
        head.push_back(std::move(value));
    }
    return head;
}

}  // namespace

ArgList search_args(std::string query, std::uint64_t limit, bool no_semantic) {
    ArgList options{"--json", "--limit", std::to_string(limit)};
    if (no_semantic) options.emplace_back("--no-semantic");
    return with_value({"search"}, std::move(query), std::move(options));
}

ArgList recent_files_args(std::uint64_t limit) {
    // The empty query is a real, empty argument.
    return {"search", "", "--json", "--limit", std::to_string(limit)};
}

ArgList interaction_args(std::string path, std::string action) {
    return with_value({"track"}, std::move(path), {"--action", std::move(action)});
}

ArgList index_status_args() { return {"index", "status", "--json"}; }

ArgList engine_version_args() { return {"--version"}; }

ArgList doctor_report_args() { return {"doctor", "--json"}; }

ArgList add_index_path_args(std::string path) { return with_value({"index", "add-path"}, std::move(path), {}); }

ArgList rebuild_index_args(std::optional<std::string> preset, std::optional<std::string> paths) {
    ArgList args{"index", "rebuild"};
    if (preset) {
        args.emplace_back("--preset");
        args.push_back(std::move(*preset));
    }
    // An option's value that begins with "-" is joined to its option, the one form in which a parser takes it.
    if (paths && reads_as_option(*paths)) {
        args.push_back("--paths=" + *paths);
    } else if (paths) {
        args.emplace_back("--paths");
        args.push_back(std::move(*paths));
    }
    return args;
}

ArgList sync_index_args() { return {"index", "sync"}; }

// The engine takes its API key on its command line; the key lives in this list for the one run only.
ArgList store_api_key_args(std::string key) { return with_value({"config", "set-key"}, std::move(key), {}); }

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
