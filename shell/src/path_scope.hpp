// Glob matching of canonical absolute paths for the asset protocol's scope, behind one function so that the
// shared scope matcher can take its place without touching the callers.
#pragma once

#include <string_view>

namespace shell::detail {

// `*`, `?` and `[...]` match within one path component, `**` any number of whole components. With
// `literal_leading_dot`, a component that begins with "." is matched only by a pattern component that begins
// with a literal ".".
bool path_glob_match(std::string_view pattern, std::string_view path, bool literal_leading_dot);

}  // namespace shell::detail
