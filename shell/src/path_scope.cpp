// A small glob matcher for absolute paths, component by component.
#include "path_scope.hpp"

#include <fnmatch.h>

#include <string>
#include <vector>

namespace shell::detail {
namespace {

std::vector<std::string> components(std::string_view p) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool match_from(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& path,
                std::size_t si, bool dot) {
    if (pi == pat.size()) return si == path.size();
    if (pat[pi] == "**") {
        // Zero components, or one more (which must not be hidden when dots are literal) and try again.
        if (match_from(pat, pi + 1, path, si, dot)) return true;
        if (si < path.size() && !(dot && path[si].starts_with('.'))) return match_from(pat, pi, path, si + 1, dot);
        return false;
    }
    if (si == path.size()) return false;
    int flags = FNM_PATHNAME | (dot ? FNM_PERIOD : 0);
    if (fnmatch(pat[pi].c_str(), path[si].c_str(), flags) != 0) return false;
    return match_from(pat, pi + 1, path, si + 1, dot);
}

}  // namespace

bool path_glob_match(std::string_view pattern, std::string_view path, bool literal_leading_dot) {
    if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
    return match_from(components(pattern), 0, components(path), 0, literal_leading_dot);
}

}  // namespace shell::detail
