// Glob patterns for paths, window labels and URLs, and the path scope built on them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/scope.hpp"

namespace shell::scope {

namespace {

using Kind = Glob::Token::Kind;

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern, GlobOptions options) {
    Glob g;
    g.pattern_ = std::string(pattern);
    g.options_ = options;
    const std::size_t n = pattern.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = pattern[i];
        if (c == '?') {
            g.tokens_.push_back({Kind::any_char, 0, false, {}});
            ++i;
        } else if (c == '*') {
            std::size_t run = 0;
            while (i + run < n && pattern[i + run] == '*') ++run;
            if (run == 1 || !options.literal_separator) {
                g.tokens_.push_back({Kind::any_run, 0, false, {}});
                i += run;
                continue;
            }
            // "**" spans components, so it only makes sense as a component of its own.
            const bool starts_component = i == 0 || pattern[i - 1] == '/';
            const bool ends_component = i + run == n || pattern[i + run] == '/';
            if (run != 2 || !starts_component || !ends_component)
                return std::unexpected("recursive wildcards must form a single path component in pattern \"" +
                                       std::string(pattern) + "\"");
            g.tokens_.push_back({Kind::any_components, 0, false, {}});
            i += 2;
            // The separator after "**" belongs to it: zero components leave nothing to match.
            if (i < n) ++i;
        } else if (c == '[') {
            Token t{Kind::char_class, 0, false, {}};
            std::size_t j = i + 1;
            if (j < n && (pattern[j] == '!' || pattern[j] == '^')) {
                t.negated = true;
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < n) {
                const auto lo = static_cast<unsigned char>(pattern[j]);
                if (lo == ']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                if (j + 2 < n && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    const auto hi = static_cast<unsigned char>(pattern[j + 2]);
                    if (hi < lo)
                        return std::unexpected("invalid range in character class of pattern \"" +
                                               std::string(pattern) + "\"");
                    t.ranges.emplace_back(lo, hi);
                    j += 3;
                } else {
                    t.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            if (!closed)
                return std::unexpected("unclosed character class in pattern \"" + std::string(pattern) + "\"");
            g.tokens_.push_back(std::move(t));
            i = j;
        } else {
            g.tokens_.push_back({Kind::literal, c, false, {}});
            ++i;
        }
    }
    return g;
}

bool Glob::matches(std::string_view text) const {
    const std::size_t tn = tokens_.size();
    const std::size_t sn = text.size();
    const auto component_start = [&](std::size_t si) { return si == 0 || text[si - 1] == '/'; };
    // Whether a wildcard may consume the character at si.
    const auto wildcard_may_take = [&](std::size_t si) {
        if (options_.literal_separator && text[si] == '/') return false;
        if (options_.require_literal_leading_dot && text[si] == '.' && component_start(si)) return false;
        return true;
    };

    // Dynamic programming from the end of the pattern and of the text: after[si] says whether the tokens after
    // the current one match text[si..]. Time grows with pattern length times text length, memory with the
    // text alone, whatever the pattern; a page's long address or path costs no more than its length.
    std::vector<std::uint8_t> after(sn + 1, 0), here(sn + 1, 0);
    after[sn] = 1;
    for (std::size_t ti = tn; ti-- > 0;) {
        const Token& t = tokens_[ti];
        switch (t.kind) {
        case Kind::literal:
            for (std::size_t si = 0; si <= sn; ++si) here[si] = si < sn && text[si] == t.ch && after[si + 1];
            break;
        case Kind::any_char:
            for (std::size_t si = 0; si <= sn; ++si) here[si] = si < sn && wildcard_may_take(si) && after[si + 1];
            break;
        case Kind::char_class:
            for (std::size_t si = 0; si <= sn; ++si) {
                bool ok = false;
                if (si < sn && wildcard_may_take(si)) {
                    const auto c = static_cast<unsigned char>(text[si]);
                    bool in = false;
                    for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
                    ok = in != t.negated && after[si + 1];
                }
                here[si] = ok;
            }
            break;
        case Kind::any_run:
            here[sn] = after[sn];
            for (std::size_t si = sn; si-- > 0;) here[si] = after[si] || (wildcard_may_take(si) && here[si + 1]);
            break;
        case Kind::any_components: {
            // Zero or more whole components, each ended by its "/"; the rest of the pattern then starts at a
            // component. As the last token it takes everything that is left.
            const bool last = ti + 1 == tn;
            std::size_t next_component = sn;   // just past the first "/" at or after si, or the end
            here[sn] = after[sn];
            for (std::size_t si = sn; si-- > 0;) {
                if (text[si] == '/') next_component = si + 1;
                const bool may_enter = !(options_.require_literal_leading_dot && text[si] == '.');
                here[si] = (!last && after[si]) || (may_enter && here[next_component]);
            }
            break;
        }
        }
        std::swap(after, here);
    }
    return after[0];
}

std::expected<Glob, std::string> compile_path_pattern(std::string_view pattern, bool require_literal_leading_dot) {
    return Glob::compile(pattern, GlobOptions{.literal_separator = true,
                                              .require_literal_leading_dot = require_literal_leading_dot});
}

std::expected<Glob, std::string> compile_label_pattern(std::string_view label) {
    return Glob::compile(label, GlobOptions{});
}

bool is_canonical_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::expected<PathScope, std::string> PathScope::compile(const std::vector<std::string>& allow,
                                                         const std::vector<std::string>& deny,
                                                         bool require_literal_leading_dot) {
    PathScope s;
    for (const auto& p : allow) {
        auto g = compile_path_pattern(p, require_literal_leading_dot);
        if (!g) return std::unexpected(g.error());
        s.allow_.push_back(std::move(*g));
    }
    for (const auto& p : deny) {
        auto g = compile_path_pattern(p, require_literal_leading_dot);
        if (!g) return std::unexpected(g.error());
        s.deny_.push_back(std::move(*g));
    }
    return s;
}

bool PathScope::allows(std::string_view path) const {
    if (!is_canonical_absolute_path(path)) return false;
    for (const auto& g : deny_)
        if (g.matches(path)) return false;
    for (const auto& g : allow_)
        if (g.matches(path)) return true;
    return false;
}

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The URL with its scheme in lower case, or nothing when it has no valid scheme or holds characters that a
// URL never carries unencoded.
std::optional<std::string> normalised_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    std::string out(url);
    for (std::size_t i = 0; i < colon; ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

}  // namespace

std::expected<bool, std::string> url_matches(std::string_view pattern, std::string_view url) {
    auto g = Glob::compile(pattern, GlobOptions{});
    if (!g) return std::unexpected(g.error());
    const auto u = normalised_url(url);
    return u && g->matches(*u);
}

bool url_allowed(const std::vector<std::string>& allow, const std::vector<std::string>& deny, std::string_view url) {
    for (const auto& p : deny) {
        auto m = url_matches(p, url);
        // A denied pattern that does not compile denies everything rather than nothing.
        if (!m || *m) return false;
    }
    for (const auto& p : allow) {
        auto m = url_matches(p, url);
        if (m && *m) return true;
    }
    return false;
}

}  // namespace shell::scope
