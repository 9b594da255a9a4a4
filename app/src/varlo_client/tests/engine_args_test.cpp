// The engine operations' argument lists and the parse-failure text.
#include <gtest/gtest.h>

#include "varlo_client/engine_args.hpp"

namespace varlo {
namespace {

// One row of a table: the list a builder returned, the list the engine must receive, and a name
// that EXPECT_EQ prints on a mismatch so the failing row can be found.
struct ArgsCase {
    const char* name;
    ArgList args;
    ArgList expected;
};

TEST(EngineArgs, EachOperationBuildsItsCommandLine) {
    // Texts pass through exactly as given, blanks and an empty query included. Recent files is a
    // search for "" with its own limit. The largest 64-bit limit is written out in full decimal.
    // When rebuild has both, --preset comes before --paths, and an absent option adds no word at
    // all.
    const std::vector<ArgsCase> cases = {
        {"search", search_args("  two words ", 30, false), {"search", "  two words ", "--json", "--limit", "30"}},
        {"search without semantic", search_args("q", 30, true),
         {"search", "q", "--json", "--limit", "30", "--no-semantic"}},
        {"search with the largest limit", search_args("", 18446744073709551615ull, false),
         {"search", "", "--json", "--limit", "18446744073709551615"}},
        {"recent files", recent_files_args(20), {"search", "", "--json", "--limit", "20"}},
        {"interaction", interaction_args("/a b/c.txt", "open"), {"track", "/a b/c.txt", "--action", "open"}},
        {"index status", index_status_args(), {"index", "status", "--json"}},
        {"version", engine_version_args(), {"--version"}},
        {"doctor", doctor_report_args(), {"doctor", "--json"}},
        {"add path", add_index_path_args("/data/docs"), {"index", "add-path", "/data/docs"}},
        {"rebuild, neither", rebuild_index_args(std::nullopt, std::nullopt), {"index", "rebuild"}},
        {"rebuild, paths only", rebuild_index_args(std::nullopt, "/a,/b"), {"index", "rebuild", "--paths", "/a,/b"}},
        {"rebuild, preset only", rebuild_index_args("home", std::nullopt), {"index", "rebuild", "--preset", "home"}},
        {"rebuild, both", rebuild_index_args("home", "/a"), {"index", "rebuild", "--preset", "home", "--paths", "/a"}},
        {"sync", sync_index_args(), {"index", "sync"}},
        {"store key", store_api_key_args("sk-1 $X"), {"config", "set-key", "sk-1 $X"}},
        {"key status", api_key_status_args(), {"config", "get-key"}},
    };
    // Each row is compared as a whole list in order, so a flag in another position fails the row
    // even where the engine might accept it.
    for (const auto& c : cases) EXPECT_EQ(c.args, c.expected) << c.name;
}

// The engine's option parser would take a text that begins with "-" for an option: such a text goes last, after
// "--", or joined to its option; a dash anywhere else changes nothing.
TEST(EngineArgs, ATextThatBeginsWithADashIsPassedAsAText) {
    // For search, set-key, track and add-path, every flag moves ahead of a final "--" and the
    // dashed text comes last. Rebuild's paths join their option as "--paths=...". A text that
    // starts with a blank, or has its dash further in, keeps its usual place.
    const std::vector<ArgsCase> cases = {
        {"search", search_args("--help", 30, true), {"search", "--json", "--limit", "30", "--no-semantic", "--", "--help"}},
        {"search with semantic matching", search_args("-x", 5, false), {"search", "--json", "--limit", "5", "--", "-x"}},
        {"a lone dash", search_args("-", 30, true), {"search", "--json", "--limit", "30", "--no-semantic", "--", "-"}},
        {"a dash inside", search_args("a -b", 30, true), {"search", "a -b", "--json", "--limit", "30", "--no-semantic"}},
        {"a blank first", search_args(" -b", 30, false), {"search", " -b", "--json", "--limit", "30"}},
        {"store key", store_api_key_args("-k3y"), {"config", "set-key", "--", "-k3y"}},
        {"interaction", interaction_args("-a", "open"), {"track", "--action", "open", "--", "-a"}},
        {"add path", add_index_path_args("--d"), {"index", "add-path", "--", "--d"}},
        {"rebuild over paths", rebuild_index_args(std::nullopt, "-a,/b"), {"index", "rebuild", "--paths=-a,/b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.args, c.expected) << c.name;
}

// The first case shows the form for an empty response: the engine's error text, then an empty
// preview in parentheses.
TEST(ParseFailureText, PreviewIsTheFirst200CharactersUntrimmed) {
    EXPECT_EQ(parse_failure_text("EOF while parsing a value at line 1 column 0", ""),
              "Failed to parse response: EOF while parsing a value at line 1 column 0 (preview: )");
    // 300 characters with a newline first: the preview keeps the newline plus 199 x's, which makes
    // 200 characters with nothing trimmed.
    std::string long_text = "\n" + std::string(299, 'x');
    EXPECT_EQ(parse_failure_text("e", long_text), "Failed to parse response: e (preview: \n" + std::string(199, 'x') + ")");
    std::string accents;
    // 300 two-byte characters: the preview is 400 bytes, so the cut counts characters, not bytes.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(parse_failure_text("e", accents), "Failed to parse response: e (preview: " + accents.substr(0, 400) + ")");
}

}  // namespace
}  // namespace varlo
