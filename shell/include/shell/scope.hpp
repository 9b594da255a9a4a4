// Scope matching: glob patterns for paths and window labels, URL patterns, and the argument scope of sidecar
// command lines, pure functions over texts; and the one way to open a file under a path scope, which the
// file-system plug-in and the asset protocol share.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace shell::scope {

struct GlobOptions {
    // "*", "?" and "[...]" never match "/"; "**" then has to be a whole path component.
    bool literal_separator = false;
    // "*", "?", "[...]" and "**" never match a "." that begins a path component; only a literal "." does.
    bool require_literal_leading_dot = false;
};

// A compiled glob pattern: "*" any run of characters, "?" one character, "[abc]", "[a-z]", "[!a]" or "[^a]"
// one character of (or not of) a class, "**" as a whole component any number of components. There is no
// escape character: "[*]" matches a literal "*". Matching is by bytes and case-sensitive.
class Glob {
public:
    static std::expected<Glob, std::string> compile(std::string_view pattern, GlobOptions options = {});
    bool matches(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

    struct Token {
        enum class Kind : std::uint8_t { literal, any_char, any_run, any_components, char_class };
        Kind kind = Kind::literal;
        char ch = 0;   // literal
        bool negated = false;   // char_class
        std::vector<std::pair<unsigned char, unsigned char>> ranges;   // char_class, inclusive
    };

private:
    Glob() = default;
    std::string pattern_;
    GlobOptions options_;
    std::vector<Token> tokens_;
};

// Path patterns: "/" separates components, so "/dir/*" holds the direct entries of /dir and "/dir/**"
// everything below it; "/**" holds every absolute path.
std::expected<Glob, std::string> compile_path_pattern(std::string_view pattern, bool require_literal_leading_dot);

// A window-label pattern, compiled from a label of the capability ("main", or a pattern such as "panel-*").
std::expected<Glob, std::string> compile_label_pattern(std::string_view label);

// True for an absolute path with no empty, "." or ".." component (a trailing "/" only for the root): the
// only form a path scope judges. Anything else is refused before any pattern is tried, so that "/a/*" can
// never admit "/a/../etc/passwd".
bool is_canonical_absolute_path(std::string_view path);

// A set of allowed and denied path patterns; a denied pattern wins over an allowed one.
class PathScope {
public:
    static std::expected<PathScope, std::string> compile(const std::vector<std::string>& allow,
                                                         const std::vector<std::string>& deny,
                                                         bool require_literal_leading_dot);
    // path must already be canonical (symbolic links resolved by the caller); other paths are refused.
    bool allows(std::string_view path) const;

private:
    std::vector<Glob> allow_;
    std::vector<Glob> deny_;
};

// An owned file descriptor, closed when it goes.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : fd_(fd) {}
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// What the kernel says an open descriptor names now (its /proc/self/fd link); the failure is an errno value.
std::expected<std::string, int> descriptor_path(int fd);

struct OpenFailure {
    enum class Kind { outside, open_failed, unnamed };
    Kind kind;
    int err;   // errno of the failed call; EACCES for outside
};

// Opens a canonical path for reading: the path must lie in the scope, and so must the file that the opened
// descriptor names, so a folder swapped for a link between the check and the open leads nowhere. The last
// component is never followed and a FIFO does not block the open; the descriptor is close-on-exec and
// blocking.
std::expected<ScopedFd, OpenFailure> open_in_scope(const PathScope& scope, const std::string& canonical_path);

// URL patterns of the opener ("mailto:*", "https://*"): "*" crosses "/". The URL must begin with a valid
// scheme followed by ":" and hold no control characters or blanks; its scheme is compared in lower case.
std::expected<bool, std::string> url_matches(std::string_view pattern, std::string_view url);
// A URL is allowed when it matches one allowed pattern and no denied one.
bool url_allowed(const std::vector<std::string>& allow, const std::vector<std::string>& deny, std::string_view url);

// A regular expression of a sidecar-argument validator. Dialect: literals, ".", "\d" (ASCII digits), "\D",
// "\s" (Unicode white space), "\S", "\w", "\W", "\xHH", "\n", "\r", "\t", escaped punctuation, classes with
// ranges and negation, groups "(...)" and "(?:...)", "|", "*", "+", "?", "^" and "$". Matching runs over
// Unicode scalar values in linear time and constant stack, whatever the length of the argument.
class Regex {
public:
    static std::expected<Regex, std::string> compile(std::string_view pattern);
    // True when the whole text matches (as if enclosed in "^" and "$"). Text that is not UTF-8 never matches.
    bool full_match(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

    struct Program;

private:
    std::string pattern_;
    std::shared_ptr<const Program> program_;
};

// One element of an allowed command line: a fixed text or a validator.
struct SidecarArg {
    std::string fixed;
    std::shared_ptr<const Regex> validator;   // set: the argument must match it; fixed is then unused
};

struct SidecarEntry {
    std::string name;     // the program as the bundle names it, e.g. "binaries/helper"
    bool sidecar = false;  // the program is one of the application's external binaries
    std::vector<SidecarArg> args;
};

// The argument scope of the shell plug-in's execute command.
class SidecarScope {
public:
    // entries: JSON objects {"args": [text | {"validator": text}, ...], "name": text, "sidecar": bool}.
    static std::expected<SidecarScope, std::string> from_json(const std::vector<json::Value>& entries);
    // Allowed when some entry has the same name and sidecar flag, as many elements as there are arguments,
    // and every argument satisfies its element. The failure names the command or the first argument
    // position that no entry accepts; it never repeats an argument's value (it may be a secret).
    std::expected<void, std::string> check(std::string_view name, bool sidecar,
                                           const std::vector<std::string>& args) const;
    const std::vector<SidecarEntry>& entries() const { return entries_; }

private:
    std::vector<SidecarEntry> entries_;
};

}  // namespace shell::scope
