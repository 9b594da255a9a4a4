// Helpers shared by the plug-ins: arguments, the user's folders, canonical scoped paths.
#include "shell/plugins/support.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/home.hpp"
#include "shell/args.hpp"

namespace shell::plugins {
namespace {

// Reads `key` with `convert`, which answers the value or none; a refusal says what the value should have been.
template <class T, class Convert>
std::expected<T, std::string> plugin_arg(const json::Value& args, std::string_view key, std::string_view want,
                                         Convert convert) {
    // The wrapper turns the converter's none into an error whose reason is `want`, so read_arg can
    // report a key that is present but of the wrong kind.
    auto r = read_arg<T>(args, key, [&](const json::Value& v) -> std::expected<T, std::string> {
        if (auto out = convert(v)) return *out;
        return std::unexpected(std::string(want));
    });
    if (r) return std::move(*r);
    // A missing key gets its own message, separate from a wrong type; for an empty object and key
    // "path" the text is "missing required key path".
    if (r.error().missing) return std::unexpected("missing required key " + std::string(key));
    // The reason is the `want` text, so a string given for "rid" in u64_arg gives "invalid type
    // for key rid: expected a non-negative integer".
    return std::unexpected("invalid type for key " + std::string(key) + ": expected " + r.error().reason);
}

// realpath resolves every symlink, "." and ".." and writes into a PATH_MAX buffer; on failure the
// errno is handed back through `err` so the caller can tell a missing component from other
// failures.
std::optional<std::string> realpath_of(const std::string& path, int& err) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return std::string(buf);
    err = errno;
    return std::nullopt;
}

// Works on text only: "/a/b" gives "/a", "/a" gives "/" because the slash is at 0, and text with
// no slash also gives "/".
std::string parent_of(const std::string& p) {
    auto slash = p.find_last_of('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return p.substr(0, slash);
}

// Keeps the root from gaining a double slash: join("/", "x") is "/x", while join("/a", "x") is
// "/a/x".
std::string join(const std::string& dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

std::expected<std::string, std::string> text_arg(const json::Value& args, std::string_view key) {
    return plugin_arg<std::string>(args, key, "a string", [](const json::Value& v) {
        return v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
    });
}

std::expected<bool, std::string> bool_arg(const json::Value& args, std::string_view key) {
    return plugin_arg<bool>(args, key, "a boolean", [](const json::Value& v) {
        return v.is_bool() ? std::optional<bool>(v.as_bool()) : std::nullopt;
    });
}

std::expected<std::uint64_t, std::string> u64_arg(const json::Value& args, std::string_view key) {
    // Integers may arrive as doubles, so a double is accepted only if it is in [0, 2^64) and
    // converts back to itself. For example 3.0 gives 3, while 3.5 and -1.0 are refused. The
    // exclusive upper bound keeps the cast to uint64 defined for every accepted value.
    auto whole = [](const json::Value& v) -> std::optional<std::uint64_t> {
        if (v.is_u64()) return v.as_u64();
        // A page's number may arrive as 3.0; only whole, non-negative values are numbers of this kind.
        if (v.is_f64() && v.as_f64() >= 0 && v.as_f64() < 18446744073709551616.0 &&
            v.as_f64() == static_cast<double>(static_cast<std::uint64_t>(v.as_f64())))
            return static_cast<std::uint64_t>(v.as_f64());
        return std::nullopt;
    };
    return plugin_arg<std::uint64_t>(args, key, "a non-negative integer", whole);
}

std::expected<std::int64_t, std::string> i64_arg(const json::Value& args, std::string_view key) {
    auto whole = [](const json::Value& v) -> std::optional<std::int64_t> {
        if (v.is_i64()) return v.as_i64();
        // An unsigned value is taken only up to INT64_MAX, so the cast cannot wrap to a negative
        // number.
        if (v.is_u64() && v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.as_u64());
        // Doubles are accepted in [-2^63, 2^63) and only when whole, so -2.0 gives -2 and 1.5 is
        // refused.
        if (v.is_f64() && v.as_f64() >= -9223372036854775808.0 && v.as_f64() < 9223372036854775808.0 &&
            v.as_f64() == static_cast<double>(static_cast<std::int64_t>(v.as_f64())))
            return static_cast<std::int64_t>(v.as_f64());
        return std::nullopt;
    };
    return plugin_arg<std::int64_t>(args, key, "an integer", whole);
}

namespace {
// Whatever base::xdg_base_dir answers is used as the folder; its only failure is reported as a
// missing home directory.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* below_home) {
    auto d = base::xdg_base_dir(var, below_home);
    if (!d) return std::unexpected(std::string("could not determine home directory"));
    return std::filesystem::path(*d);
}
}  // namespace

std::expected<std::filesystem::path, std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::expected<std::filesystem::path, std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    // The identifier must be one plain path component, so an empty name, "..", "." or "a/b" cannot
    // point outside the data folder.
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..")
        return std::unexpected("invalid application identifier \"" + std::string(identifier) + "\"");
    auto d = user_data_dir();
    // When the data folder cannot be found, that error is passed on unchanged.
    if (!d) return d;
    return *d / std::string(identifier);
}

namespace {
// Takes the string at `key` from each allow and deny entry of the scope. Entries that lack the
// key, or hold a non-string there, are skipped, and an absent scope adds nothing.
void collect(const std::optional<Scope>& s, std::string_view key, std::vector<std::string>& allow,
             std::vector<std::string>& deny) {
    if (!s) return;
    for (auto& v : s->allow)
        if (auto* t = v.find_string(key)) allow.push_back(*t);
    for (auto& v : s->deny)
        if (auto* t = v.find_string(key)) deny.push_back(*t);
}
}  // namespace

// The command scope's patterns come first, then the global scope's, in one list each for allow and
// deny. PathScope::compile gets both lists together.
std::expected<scope::PathScope, std::string> path_scope_of(const Grant& grant, bool require_literal_leading_dot) {
    std::vector<std::string> allow, deny;
    collect(grant.command_scope, "path", allow, deny);
    collect(grant.global_scope, "path", allow, deny);
    return scope::PathScope::compile(allow, deny, require_literal_leading_dot);
}

// Gathers patterns in the same order as path_scope_of but leaves matching to the caller.
void url_patterns_of(const Grant& grant, std::vector<std::string>& allow, std::vector<std::string>& deny) {
    collect(grant.command_scope, "url", allow, deny);
    collect(grant.global_scope, "url", allow, deny);
}

std::expected<std::string, std::string> canonical_path(std::string_view path, bool follow_last) {
    // The path must be absolute. Text with a NUL is refused, because the C string passed to
    // realpath would end there.
    if (path.empty() || path.front() != '/') return std::unexpected("path must be absolute: " + std::string(path));
    if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string("path holds a NUL character"));
    // Trailing slashes are dropped below, so "/a/b/" becomes "/a/b" while "/" is kept.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();

    // When the last component is not to be followed, only its parent is resolved, so a symlink
    // keeps its own name: "/x/in/escape" becomes canonical("/x/in") + "/escape". Names ".", ".."
    // and the root's empty last part go through full resolution instead.
    if (!follow_last) {
        std::string last = p.substr(p.find_last_of('/') + 1);
        if (!last.empty() && last != "." && last != "..") {
            auto dir = canonical_path(parent_of(p), true);
            if (!dir) return dir;
            return join(*dir, last);
        }
    }

    // The usual case is that the whole path exists and realpath answers directly.
    int err = 0;
    if (auto r = realpath_of(p, err)) return *r;
    // Only ENOENT and ENOTDIR mean that part of the path is missing; any other errno, such as a
    // permission error, is returned as it stands.
    if (err != ENOENT && err != ENOTDIR) return std::unexpected(errno_text("cannot resolve " + p, err));
    // Some tail does not exist: resolve the longest prefix that does and keep the rest as written.
    std::vector<std::string> tail;
    std::string prefix = p;
    // Walks up one component at a time until a prefix resolves. For "/h/new/f" with "new" missing,
    // the first pass fails on "/h/new" and keeps ["f"]. The second pass resolves "/h" and returns
    // its real path + "/new/f".
    while (prefix != "/") {
        auto slash = prefix.find_last_of('/');
        // Inserting at the front keeps the tail in path order as components are peeled off the
        // end.
        tail.insert(tail.begin(), prefix.substr(slash + 1));
        prefix = parent_of(prefix);
        err = 0;
        auto r = realpath_of(prefix, err);
        if (!r) {
            // A missing prefix just moves the walk one level higher.
            if (err == ENOENT || err == ENOTDIR) continue;
            return std::unexpected(errno_text("cannot resolve " + prefix, err));
        }
        std::string out = *r;
        for (auto& c : tail) {
            // Empty parts, which come from "//", and "." add nothing and are skipped.
            if (c.empty() || c == ".") continue;
            // Below a missing component ".." cannot be judged without guessing; nothing real lies there.
            if (c == "..") return std::unexpected("path not found: " + std::string(path));
            out = join(out, c);
        }
        return out;
    }
    // This is reached when no prefix resolves, including "/" itself.
    return std::unexpected("path not found: " + std::string(path));
}

// The scope is checked against the canonical form, so "in/../out" and symlinks are judged by where
// they lead. The error message still quotes the path as the caller gave it.
std::expected<std::string, std::string> scoped_path(const scope::PathScope& scope, std::string_view path, bool follow_last) {
    auto c = canonical_path(path, follow_last);
    if (!c) return c;
    if (!scope.allows(*c)) return std::unexpected("forbidden path: " + std::string(path));
    return c;
}

// Adds the strerror text for `err`, e.g. "cannot resolve /p: " followed by the system's message.
std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace shell::plugins
