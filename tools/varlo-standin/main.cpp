// A stand-in for the outside search engine: it honours the engine's command lines and prints answers in the
// engine's JSON shapes, over a small file-name index kept in a state folder. Tests and machines without the
// real engine run the launcher against it.
//
// State folder: $VARLO_STANDIN_DIR, else $XDG_DATA_HOME/varlo-standin, else ~/.local/share/varlo-standin.
// Test knobs: VARLO_STANDIN_DELAY_MS delays every answer; VARLO_STANDIN_DELAY_FILE=<file> delays each answer by
// the milliseconds that the file holds when the command starts; VARLO_STANDIN_FAIL=<verb> makes that verb fail;
// VARLO_STANDIN_MS_PER_FILE=<ms> makes index work take that long for each file it indexes anew (every file for
// a rebuild; the new and changed ones for adding a folder or a sync), as a real engine reading the files does;
// VARLO_STANDIN_HANG=<verb> makes that verb never answer ("index-sync", "search": the two-word verbs joined by a
// hyphen); VARLO_STANDIN_FAIL_FILE=<file> makes the verb that the file names (as the hang knob names them) fail
// while the file exists; VARLO_STANDIN_LOG=<file> appends each command line to the file, one JSON array of the
// arguments a line.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace fs = std::filesystem;

namespace {

// Printed alone for the top-level --version and as the "version" field of doctor's report.
constexpr std::string_view kVersion = "varlo 0.9.0 (stand-in)";
// The most entries a scan keeps, counted over all scan roots together: reaching it ends the whole
// scan, not just the current root.
constexpr std::size_t kMaxFiles = 200000;

// One indexed file or folder as the index keeps it; size stays 0 for folders.
struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;   // seconds since the epoch
    bool is_dir = false;
};

// Everything the program remembers between runs, loaded from state.json at the start of each
// command and written back whole by the commands that change it.
struct State {
    std::vector<std::string> scan_paths;
    std::vector<Entry> files;
    json::Object interactions;   // path -> count
    bool api_key_set = false;
    std::string last_sync;
    std::string last_full_reindex;
};

// The first of these that is set and not empty wins: VARLO_STANDIN_DIR as given, then
// XDG_DATA_HOME/varlo-standin, then HOME/.local/share/varlo-standin, with /tmp taking HOME's place
// when HOME is unset.
fs::path state_dir() {
    if (const char* d = std::getenv("VARLO_STANDIN_DIR"); d && *d) return d;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return fs::path(d) / "varlo-standin";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".local/share/varlo-standin";
}

fs::path state_file() { return state_dir() / "state.json"; }

// Formats seconds since the epoch as UTC in ISO 8601 with a trailing Z, e.g. 0 gives
// "1970-01-01T00:00:00Z".
std::string iso_time(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A missing, unreadable or non-object state file yields an empty State rather than an error, so
// the first command on a fresh machine starts from nothing. Fields of the wrong JSON type are
// ignored one by one and keep their defaults.
State load_state() {
    State s;
    std::ifstream in(state_file(), std::ios::binary);
    if (!in) return s;
    std::stringstream buf;
    buf << in.rdbuf();
    auto v = json::parse_value(buf.str());
    if (!v || !v->is_object()) return s;
    if (auto* p = v->find("scan_paths"); p && p->is_array())
        for (auto& e : p->as_array())
            if (e.is_string()) s.scan_paths.push_back(e.as_string());
    if (auto* p = v->find("files"); p && p->is_array())
        for (auto& e : p->as_array()) {
            auto* path = e.find_string("path");
            // A file entry without a string "path" is dropped; its other fields alone would name
            // nothing.
            if (!path) continue;
            Entry f{*path};
            if (auto* n = e.find("size"); n && n->is_u64()) f.size = n->as_u64();
            if (auto* n = e.find("mtime"); n && n->is_u64()) f.mtime = static_cast<std::int64_t>(n->as_u64());
            if (auto* n = e.find("is_dir"); n && n->is_bool()) f.is_dir = n->as_bool();
            s.files.push_back(std::move(f));
        }
    if (auto* p = v->find("interactions"); p && p->is_object()) s.interactions = p->as_object();
    if (auto* p = v->find("api_key_set"); p && p->is_bool()) s.api_key_set = p->as_bool();
    if (auto* p = v->find_string("last_sync")) s.last_sync = *p;
    if (auto* p = v->find_string("last_full_reindex")) s.last_full_reindex = *p;
    return s;
}

// Writes the whole state to state.json.tmp and then renames it over state.json, so a reader in
// another run sees either the old file or the new one, never a half-written one. Returns false
// when the write or the rename fails; a failure to create the folder shows up as one of those.
bool save_state(const State& s) {
    json::Array paths(s.scan_paths.begin(), s.scan_paths.end());
    json::Array files;
    files.reserve(s.files.size());
    for (auto& f : s.files)
        files.push_back(json::Object{{"path", f.path},
                                     {"size", f.size},
                                     {"mtime", static_cast<std::uint64_t>(std::max<std::int64_t>(f.mtime, 0))},
                                     {"is_dir", f.is_dir}});
    json::Value v = json::Object{{"scan_paths", std::move(paths)},
                                 {"files", std::move(files)},
                                 {"interactions", s.interactions},
                                 {"api_key_set", s.api_key_set},
                                 {"last_sync", s.last_sync},
                                 {"last_full_reindex", s.last_full_reindex}};
    std::error_code ec;
    fs::create_directories(state_dir(), ec);
    fs::path tmp = state_file();
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json::write(v);
        if (!out) return false;
    }
    fs::rename(tmp, state_file(), ec);
    return !ec;
}

// Only a leading "~" is replaced with HOME, e.g. "~/docs" becomes "$HOME/docs"; every other path
// is returned unchanged.
std::string expand_home(const std::string& p) {
    if (p.starts_with("~")) {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + p.substr(1);
    }
    return p;
}

// Rebuilds the file list from nothing on every call, so entries under a root that no longer exists
// vanish. Names starting with "." are skipped, and hidden folders are not entered at all. An
// iteration error ends the walk of that root only, while reaching kMaxFiles ends the scan of every
// root.
void scan(State& s) {
    s.files.clear();
    for (auto& root : s.scan_paths) {
        std::error_code ec;
        fs::path base = expand_home(root);
        if (!fs::is_directory(base, ec)) continue;
        fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto& name = it->path().filename().string();
            if (name.starts_with(".")) {
                // Stops the iterator from descending into the hidden folder it just skipped.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            Entry e{it->path().string()};
            e.is_dir = it->is_directory(ec);
            if (!e.is_dir) e.size = it->file_size(ec);
            auto t = fs::last_write_time(it->path(), ec);
            if (!ec)
                e.mtime = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::file_clock::to_sys(t).time_since_epoch())
                              .count();
            // A failed size or time lookup does not drop the entry: its field keeps 0 and the
            // error is cleared so the loop condition does not end the walk.
            ec.clear();
            s.files.push_back(std::move(e));
            if (s.files.size() >= kMaxFiles) return;
        }
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits on whitespace and lowercases each token, e.g. "Tax  Report" gives {"tax", "report"}; a
// blank query gives no tokens.
std::vector<std::string> tokens(std::string_view q) {
    std::vector<std::string> out;
    std::istringstream in{std::string(q)};
    for (std::string t; in >> t;) out.push_back(lower(t));
    return out;
}

// Takes the text after the last dot of the file name only. "a.tar.gz" gives "gz"; a leading-dot
// name such as ".bashrc", or a name with no dot, gives an empty string.
std::string extension(const std::string& path) {
    auto name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A short passage of a text file around the first hit of a token, for the result list.
std::optional<std::string> snippet(const Entry& e, const std::vector<std::string>& toks) {
    static const std::vector<std::string> text_kinds{"txt", "md", "markdown", "log", "csv", "json", "toml",
                                                     "yaml", "yml", "c", "cpp", "h", "hpp", "rs", "py", "ts",
                                                     "tsx", "js", "sh"};
    // Folders, empty queries and files whose extension is not in the text list never get a
    // passage.
    if (e.is_dir || toks.empty()) return std::nullopt;
    if (std::find(text_kinds.begin(), text_kinds.end(), lower(extension(e.path))) == text_kinds.end())
        return std::nullopt;
    std::ifstream in(e.path, std::ios::binary);
    // Only the first 64 KiB of the file is searched; a token that first appears later gives no
    // passage for that token.
    std::string buf(65536, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    auto hay = lower(buf);
    for (auto& t : toks) {
        auto at = hay.find(t);
        if (at == std::string::npos) continue;
        // The passage starts up to 60 bytes before the hit and is at most 160 bytes long. A hit at
        // byte 100 gives bytes 40 to 199; a hit at byte 20 starts the passage at 0.
        std::size_t from = at > 60 ? at - 60 : 0;
        std::string s = buf.substr(from, 160);
        // Keep the passage valid UTF-8 by dropping a cut sequence at either end.
        while (!s.empty() && (static_cast<unsigned char>(s.front()) & 0xC0) == 0x80) s.erase(0, 1);
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.pop_back();
        for (auto& c : s)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        // Only the first token, in query order, that occurs in the file makes the passage.
        return s;
    }
    return std::nullopt;
}

// Builds one result object. size_bytes and file_type are null for folders, content_snippet is null
// when there is no passage, and interactions is the count that track stored for this exact path,
// or 0.
json::Value result_json(const State& s, const Entry& e, double score, std::string_view match_type,
                        std::optional<std::string> snip) {
    std::uint64_t n = 0;
    if (auto it = s.interactions.find(e.path); it != s.interactions.end() && it->second.is_u64())
        n = it->second.as_u64();
    json::Object o{{"path", e.path},
                   {"filename", fs::path(e.path).filename().string()},
                   {"score", score},
                   {"match_type", std::string(match_type)},
                   {"size_bytes", e.is_dir ? json::Value() : json::Value(e.size)},
                   {"modified", iso_time(e.mtime)},
                   {"file_type", e.is_dir ? json::Value() : json::Value(extension(e.path))},
                   {"content_snippet", snip ? json::Value(*snip) : json::Value()},
                   {"is_dir", e.is_dir},
                   {"interactions", n}};
    return o;
}

// Error messages go to stderr, with exit code 2 for command-line problems by default; failures of
// the work itself pass 1.
int fail(std::string_view msg, int code = 2) {
    std::cerr << "error: " << msg << "\n";
    return code;
}

// An index that has scan roots but no files is scanned here only in memory; search never saves
// state, so the next search scans again.
int cmd_search(State& s, const std::string& query, std::uint64_t limit, bool no_semantic) {
    auto started = std::chrono::steady_clock::now();
    if (s.files.empty() && !s.scan_paths.empty()) scan(s);
    auto toks = tokens(query);
    struct Hit { const Entry* e; double score; bool content; };
    std::vector<Hit> hits;
    std::string mode;
    // With no tokens the answer is the newest files, folders left out, each scored 1.0.
    if (toks.empty()) {
        mode = "recent";
        for (auto& e : s.files)
            if (!e.is_dir) hits.push_back({&e, 1.0, false});
        std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.e->mtime > b.e->mtime; });
    } else {
        mode = no_semantic ? "keyword" : "hybrid";
        for (auto& e : s.files) {
            auto name = lower(fs::path(e.path).filename().string());
            auto path = lower(e.path);
            double score = 0;
            bool all = true;
            for (auto& t : toks) {
                // Per token: a hit in the file name scores 2.0 when the name starts with it and
                // 1.5 otherwise, and a hit only in the full path scores 0.5. Any token missing
                // from the path drops the entry. For query "rep 2024" and ".../report-2024.txt"
                // the score is (2.0 + 1.5) / 2 = 1.75.
                if (name.find(t) != std::string::npos) score += name.starts_with(t) ? 2.0 : 1.5;
                else if (path.find(t) != std::string::npos) score += 0.5;
                else { all = false; break; }
            }
            // Dividing by the token count keeps scores between 0.5 and 2.0 whatever the query
            // length. Folders can match here, unlike in recent mode.
            if (all) hits.push_back({&e, score / static_cast<double>(toks.size()), false});
        }
        // Higher score first and, on a tie, the newer entry first; stable_sort keeps scan order
        // for entries equal in both.
        std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) {
            return a.score != b.score ? a.score > b.score : a.e->mtime > b.e->mtime;
        });
    }
    // total_results counts every match before the list is cut to --limit, so a limit of 0 returns
    // no results but still reports the total.
    std::uint64_t total = hits.size();
    if (hits.size() > limit) hits.resize(limit);
    json::Array results;
    for (auto& h : hits)
        results.push_back(result_json(s, *h.e, h.score, mode == "recent" ? "recent" : "filename",
                                      mode == "recent" ? std::nullopt : snippet(*h.e, toks)));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    json::Value v = json::Object{{"query", query},
                                 {"mode", mode},
                                 {"elapsed_ms", static_cast<std::uint64_t>(elapsed.count())},
                                 {"total_results", total},
                                 {"results", std::move(results)}};
    std::cout << json::write(v) << "\n";
    return 0;
}

// Counts the files under 10 MiB as having content indexed; folders never count.
std::uint64_t content_count(const State& s) {
    return static_cast<std::uint64_t>(std::count_if(s.files.begin(), s.files.end(), [](const Entry& e) {
        return !e.is_dir && e.size < 10 * 1024 * 1024;
    }));
}

int cmd_status(const State& s) {
    json::Object o{{"files_indexed", static_cast<std::uint64_t>(s.files.size())},
                   {"content_indexed", content_count(s)},
                   {"last_sync", s.last_sync.empty() ? json::Value() : json::Value(s.last_sync)},
                   {"scan_paths", static_cast<std::uint64_t>(s.scan_paths.size())},
                   {"engine", "stand-in"}};
    std::cout << json::write(json::Value(std::move(o))) << "\n";
    return 0;
}

// Only the image count, the database file size, the file counts, the times, whether each scan path
// exists, and the OS name and architecture come from real data. The OCR, vector, content-index,
// permissions and errors sections are fixed values shaped like the engine's report.
int cmd_doctor(const State& s) {
    std::uint64_t images = 0;
    for (auto& e : s.files) {
        auto x = lower(extension(e.path));
        if (x == "png" || x == "jpg" || x == "jpeg" || x == "heic" || x == "webp" || x == "tiff") ++images;
    }
    std::error_code ec;
    auto db = state_file();
    std::uint64_t db_size = fs::exists(db, ec) ? fs::file_size(db, ec) : 0;
    json::Array paths;
    for (auto& p : s.scan_paths) paths.push_back(json::Object{{"path", p}, {"exists", fs::is_directory(expand_home(p), ec)}});
    utsname u{};
    uname(&u);
    json::Value v = json::Object{
        {"version", std::string(kVersion)},
        {"database", json::Object{{"ok", true},
                                  {"path", db.string()},
                                  {"size_bytes", db_size},
                                  {"files_indexed", static_cast<std::uint64_t>(s.files.size())},
                                  {"content_indexed", content_count(s)},
                                  {"last_updated", s.last_sync.empty() ? json::Value() : json::Value(s.last_sync)},
                                  {"last_full_reindex", s.last_full_reindex.empty() ? json::Value()
                                                                                    : json::Value(s.last_full_reindex)}}},
        {"ocr", json::Object{{"binary_found", false}, {"total_images", images}, {"ocr_completed", std::uint64_t{0}}}},
        {"hnsw", json::Object{{"index_exists", false}, {"vector_count", std::uint64_t{0}}}},
        {"content_index", json::Object{{"path", (state_dir() / "content").string()}, {"size_bytes", std::uint64_t{0}}}},
        {"index_location", state_dir().string()},
        {"scan_paths", std::move(paths)},
        {"permissions", json::Object{{"ok", true}, {"inaccessible", json::Array{}}}},
        {"os", json::Object{{"os", std::string(u.sysname)}, {"arch", std::string(u.machine)}}},
        {"recent_errors", json::Value()}};
    std::cout << json::write(v) << "\n";
    return 0;
}

// Accepts 1 to 9 ASCII digits only, so "-1", "+5", "" and "1e3" are refused, and the value, at
// most 999999999, always fits in std::stoull's result.
bool parse_limit(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::stoull(text);
    return true;
}

// Splits on commas and drops empty parts, e.g. "a,,b," gives {"a", "b"} and "" gives nothing.
// Spaces are kept as part of a path.
std::vector<std::string> split_paths(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto comma = joined.find(',', start);
        auto part = joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The engine's command lines, read as a usual option parser reads them: a command's options may stand anywhere
// after its words, as "--name value" or "--name=value"; a value of an option cannot begin with "-"; "-h" or
// "--help" anywhere prints the command's usage and ends the run; everything after "--" is a value, never an option.
struct CommandSpec {
    // Matched word by word against the start of the command line; it must match all of them.
    std::string words;                      // "search", "index rebuild", ...
    std::vector<std::string> flags;         // options without a value
    std::vector<std::string> options;       // options with a value
    std::vector<std::string> required;      // of `options`, the ones that must be given
    std::vector<std::string> values;        // the names of the values, every one required
};

// Tried in order, and the first spec whose words all match is taken. search requires --limit, so
// the search handler can rely on it being present.
const std::vector<CommandSpec> kCommands = {
    {"search", {"--json", "--no-semantic"}, {"--limit"}, {"--limit"}, {"<QUERY>"}},
    {"track", {}, {"--action"}, {"--action"}, {"<PATH>"}},
    {"index status", {"--json"}, {}, {}, {}},
    {"index add-path", {}, {}, {}, {"<PATH>"}},
    {"index rebuild", {}, {"--preset", "--paths"}, {}, {}},
    {"index sync", {}, {}, {}, {}},
    {"index init", {}, {"--preset"}, {}, {}},
    {"doctor", {"--json"}, {}, {}, {}},
    {"config set-key", {}, {}, {}, {"<KEY>"}},
    {"config get-key", {}, {}, {}, {}},
};

// One parsed command line. help is set by -h or --help anywhere before "--", and a Command with no
// spec and no help stands for the program's own --version.
struct Command {
    const CommandSpec* spec = nullptr;   // none: the program's own --version
    bool help = false;
    std::vector<std::pair<std::string, std::string>> options;   // flags with an empty value
    std::vector<std::string> values;
    // Returns the value of the first option with this name, or null when it was not given; flags
    // are stored with an empty value, so has() is true for them too.
    const std::string* value(std::string_view name) const {
        for (auto& [n, v] : options)
            if (n == name) return &v;
        return nullptr;
    }
    bool has(std::string_view name) const { return value(name) != nullptr; }
};

bool listed(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// With no spec this prints the top-level usage; otherwise the command's words, its option names
// and its value names, in the order the spec lists them.
std::string usage(const CommandSpec* spec) {
    if (spec == nullptr)
        return "Usage: varlo [OPTIONS] <COMMAND>\n\nCommands: search, track, index, doctor, config\n\nOptions:\n"
               "  -h, --help     Print help\n  -V, --version  Print version";
    std::string out = "Usage: varlo " + spec->words + " [OPTIONS]";
    for (auto& v : spec->values) out += " " + v;
    out += "\n\nOptions:\n";
    for (auto& f : spec->flags) out += "  " + f + "\n";
    for (auto& o : spec->options) out += "  " + o + " <VALUE>\n";
    return out + "  -h, --help  Print help";
}

std::expected<Command, std::string> read_command_line(const std::vector<std::string>& a) {
    Command c;
    if (a.empty()) return std::unexpected(std::string("a command is required\n\n") + usage(nullptr));
    // Top-level help and --version are only recognised as the first argument; --version followed
    // by anything else is an error.
    if (a[0] == "-h" || a[0] == "--help") {
        c.help = true;
        return c;
    }
    if (a[0] == "-V" || a[0] == "--version") {
        if (a.size() > 1) return std::unexpected("unexpected argument '" + a[1] + "' found");
        return c;
    }
    std::size_t at = 0;
    for (const CommandSpec& spec : kCommands) {
        std::istringstream words(spec.words);
        std::size_t i = 0;
        bool fits = true;
        // A spec fits only when every one of its words matches the argument at the same position,
        // so "index" alone fits no spec and ends as an unrecognized subcommand.
        for (std::string w; words >> w; ++i)
            if (i >= a.size() || a[i] != w) fits = false;
        if (fits) {
            c.spec = &spec;
            at = i;
            break;
        }
    }
    if (c.spec == nullptr) return std::unexpected("unrecognized subcommand '" + a[0] + "'");
    bool only_values = false;
    for (std::size_t i = at; i < a.size(); ++i) {
        const std::string& t = a[i];
        // A lone "-" is a value, not an option, because an option needs at least two characters.
        const bool option = !only_values && t.size() > 1 && t[0] == '-';
        if (!only_values && t == "--") {
            only_values = true;
        } else if (option && (t == "-h" || t == "--help")) {
            c.help = true;
            return c;
        } else if (option) {
            const auto eq = t.find('=');
            // Only long options are split at "=": "--limit=5" gives name "--limit" and value "5",
            // while a short "-x=1" keeps the whole token as its name and is then refused.
            const std::string name = t.starts_with("--") ? t.substr(0, eq) : t;
            if (c.has(name)) return std::unexpected("the argument '" + name + "' cannot be used multiple times");
            // A flag given with "=", such as "--json=1", is not taken as a flag; it is then
            // refused unless the same name also takes a value.
            if (listed(c.spec->flags, name) && eq == std::string::npos) {
                c.options.emplace_back(name, "");
            } else if (listed(c.spec->options, name)) {
                if (eq != std::string::npos) c.options.emplace_back(name, t.substr(eq + 1));
                else if (i + 1 < a.size() && !(a[i + 1].size() > 1 && a[i + 1][0] == '-')) c.options.emplace_back(name, a[++i]);
                else return std::unexpected("a value is required for '" + name + " <VALUE>' but none was supplied");
            } else {
                return std::unexpected("unexpected argument '" + t + "' found");
            }
        } else if (c.values.size() < c.spec->values.size()) {
            c.values.push_back(t);
        } else {
            return std::unexpected("unexpected argument '" + t + "' found");
        }
    }
    // Required options are checked before missing values, and only the first missing item of each
    // kind is reported.
    for (auto& name : c.spec->required)
        if (!c.has(name)) return std::unexpected("the following required arguments were not provided: " + name + " <VALUE>");
    if (c.values.size() < c.spec->values.size())
        return std::unexpected("the following required arguments were not provided: " + c.spec->values[c.values.size()]);
    return c;
}

// Appends one line per run, a JSON array of the arguments, so a test can read back exactly what it
// was called with. Lines are only appended and never rewritten.
void log_command_line(const std::vector<std::string>& a) {
    const char* file = std::getenv("VARLO_STANDIN_LOG");
    if (file == nullptr || *file == '\0') return;
    json::Array args(a.begin(), a.end());
    std::ofstream(file, std::ios::app | std::ios::binary) << json::write(json::Value(std::move(args))) << "\n";
}

// The verb as the knobs name it: "index-sync", "config-set-key", "search", "--version".
std::string verb_of(const std::vector<std::string>& a) {
    if (a.empty()) return {};
    if ((a[0] == "index" || a[0] == "config") && a.size() >= 2) return a[0] + "-" + a[1];
    return a[0];
}

// Index work takes the time a real engine spends reading each file it takes in anew: the files that the index
// did not hold with the same modification time, or every file when `all` (a rebuild).
void take_time_for(const std::vector<Entry>& before, const std::vector<Entry>& after, bool all) {
    // A missing, empty, non-numeric or non-positive value adds no delay.
    const char* per = std::getenv("VARLO_STANDIN_MS_PER_FILE");
    if (per == nullptr || *per == '\0') return;
    long long ms = std::atoll(per);
    if (ms <= 0) return;
    std::size_t fresh = 0;
    for (const auto& e : after) {
        if (e.is_dir) continue;
        // With `all`, every file counts as new. Otherwise a file counts as new unless the earlier
        // list held the same path with the same mtime. At 5 ms a file with 3 new files, the work
        // sleeps 15 ms.
        bool known = !all && std::any_of(before.begin(), before.end(), [&](const Entry& b) {
            return b.path == e.path && b.mtime == e.mtime;
        });
        if (!known) ++fresh;
    }
    if (fresh > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms * static_cast<long long>(fresh)));
}

int run(const std::vector<std::string>& a) {
    // Logged before every knob, so a run that hangs, is delayed or fails by a knob still appears
    // in the log.
    log_command_line(a);
    // Hang comes before every other knob, so a hung verb never reaches its delays or failures.
    if (const char* h = std::getenv("VARLO_STANDIN_HANG"); h && *h && verb_of(a) == h) {
        // Until killed, as an engine stuck on a lock or a dead network folder.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (const char* d = std::getenv("VARLO_STANDIN_DELAY_MS"); d && *d)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(d)));
    // A delay read at every run, for a test that slows the engine down from a moment of its choosing.
    if (const char* f = std::getenv("VARLO_STANDIN_DELAY_FILE"); f && *f) {
        long long ms = 0;
        if (std::ifstream in(f); in >> ms && ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // This knob compares the first argument only, so VARLO_STANDIN_FAIL=index fails every index
    // command, unlike the file knob, which compares the joined verb.
    if (const char* f = std::getenv("VARLO_STANDIN_FAIL"); f && *f && !a.empty() && a[0] == f)
        return fail("simulated failure of " + a[0], 1);
    // A failure read at every run, for a test whose engine fails for a while and then works again.
    if (const char* f = std::getenv("VARLO_STANDIN_FAIL_FILE"); f && *f) {
        std::string verb;
        // Only the first whitespace-separated word of the file is compared. A missing file, or one
        // naming a different verb, lets the run go on.
        if (std::ifstream in(f); in >> verb && verb == verb_of(a)) return fail("simulated failure of " + verb, 1);
    }

    auto line = read_command_line(a);
    // Command-line errors exit with 2, the knobs' failures with 1.
    if (!line) return fail(line.error());
    const Command& c = *line;
    if (c.help) {
        std::cout << usage(c.spec) << "\n";
        return 0;
    }
    if (c.spec == nullptr) {
        std::cout << kVersion << "\n";
        return 0;
    }
    // From here on the spec is one of kCommands, so its words choose the handler and values[0]
    // exists for every spec that names a value.
    const std::string verb = c.spec->words;
    State s = load_state();
    if (verb == "search") {
        std::uint64_t limit = 0;
        // --limit is required by its spec, so the pointer is set whenever the command line was
        // accepted.
        if (!parse_limit(*c.value("--limit"), limit)) return fail("invalid --limit");
        return cmd_search(s, c.values[0], limit, c.has("--no-semantic"));
    }
    if (verb == "index status") return cmd_status(s);
    if (verb == "doctor") return cmd_doctor(s);
    if (verb == "track") {
        // The count of a path never seen before starts from 0, so the first track of a path stores
        // 1.
        auto& slot = s.interactions[c.values[0]];
        slot = json::Value((slot.is_u64() ? slot.as_u64() : 0) + 1);
        if (!save_state(s)) return fail("cannot write the state file", 1);
        return 0;
    }
    if (verb == "index add-path") {
        const std::string& path = c.values[0];
        // A path already listed is not added twice, but the index is rescanned all the same and
        // last_sync is updated.
        if (std::find(s.scan_paths.begin(), s.scan_paths.end(), path) == s.scan_paths.end()) s.scan_paths.push_back(path);
        auto before = s.files;
        scan(s);
        take_time_for(before, s.files, false);
        s.last_sync = iso_time(now_secs());
        if (!save_state(s)) return fail("cannot write the state file", 1);
        std::cout << "Added " << path << " (" << s.files.size() << " files indexed)\n";
        return 0;
    }
    if (verb == "index sync" || verb == "index rebuild" || verb == "index init") {
        const bool sync = verb == "index sync";
        if (const std::string* preset = c.value("--preset")) {
            const char* home = std::getenv("HOME");
            // The preset "everything" scans from "/"; any other preset name scans HOME, or "/"
            // when HOME is unset.
            if (*preset == "everything") s.scan_paths = {"/"};
            else s.scan_paths = {home ? home : "/"};
        }
        // --paths is applied after --preset, so it wins when both are given.
        if (const std::string* paths = c.value("--paths")) s.scan_paths = split_paths(*paths);
        // A rebuild or init with no options on an empty list falls back to HOME. A sync never
        // changes the scan roots, so syncing with no roots leaves an empty index.
        if (!sync && c.options.empty() && s.scan_paths.empty()) {
            const char* home = std::getenv("HOME");
            s.scan_paths = {home ? home : "/"};
        }
        auto before = s.files;
        scan(s);
        // A sync only pays for new and changed files, while a rebuild or init pays for every file
        // again.
        take_time_for(before, s.files, !sync);
        s.last_sync = iso_time(now_secs());
        // last_full_reindex is set only by rebuild and init, and it is given the same instant as
        // last_sync.
        if (!sync) s.last_full_reindex = s.last_sync;
        if (!save_state(s)) return fail("cannot write the state file", 1);
        std::cout << (sync ? "Synced " : "Rebuilt index: ") << s.files.size() << " files\n";
        return 0;
    }
    if (verb == "config set-key") {
        // Only whether a key is stored is kept; the key itself is not needed by the stand-in.
        s.api_key_set = !c.values[0].empty();
        if (!save_state(s)) return fail("cannot write the state file", 1);
        std::cout << "API key saved\n";
        return 0;
    }
    // Any spec not handled above is "config get-key", the only one left in kCommands.
    std::cout << (s.api_key_set ? "configured" : "not configured") << "\n";   // config get-key
    return 0;
}

}  // namespace

// Every argument after the program name is passed on, and an exception from the file system or
// elsewhere becomes an error message with exit code 1.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}
