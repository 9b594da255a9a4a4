// Helpers that every plug-in shares: reading a page's arguments, the user's folders, and canonical paths checked
// against a path scope taken from the authority's grant.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "shell/context.hpp"
#include "shell/scope.hpp"

namespace shell::plugins {

// Arguments of a page call. Untrusted: each accessor checks the JSON type and says which key is wrong.
std::expected<std::string, std::string> text_arg(const json::Value& args, std::string_view key);
std::expected<bool, std::string> bool_arg(const json::Value& args, std::string_view key);
std::expected<std::uint64_t, std::string> u64_arg(const json::Value& args, std::string_view key);
std::expected<std::int64_t, std::string> i64_arg(const json::Value& args, std::string_view key);

// $XDG_DATA_HOME and $XDG_CONFIG_HOME when absolute, else their places under the home folder (base::xdg_base_dir);
// without a home folder they fail with "could not determine home directory".
std::expected<std::filesystem::path, std::string> user_data_dir();
std::expected<std::filesystem::path, std::string> user_config_dir();
// The application's own data folder: <user data dir>/<identifier>.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The "path" entries of a grant's command scope and global scope, compiled into one path scope. A grant that
// carries no path entry allows no path.
std::expected<scope::PathScope, std::string> path_scope_of(const Grant& grant, bool require_literal_leading_dot);
// The "url" entries of the grant's scopes.
void url_patterns_of(const Grant& grant, std::vector<std::string>& allow, std::vector<std::string>& deny);

// The canonical form of an absolute path: every symbolic link resolved and no ".", ".." or empty component.
// Components at the end that do not exist are kept as written (then they may not be "." or ".."), so that a
// missing file still has a canonical place. With follow_last false a link at the end is not followed (lstat).
std::expected<std::string, std::string> canonical_path(std::string_view path, bool follow_last = true);

// canonical_path, then the scope: the canonical path, or "forbidden path: <path>".
std::expected<std::string, std::string> scoped_path(const scope::PathScope& scope, std::string_view path,
                                                    bool follow_last = true);

// The failure text of an errno value: "<what>: <strerror>".
std::string errno_text(std::string_view what, int err);

}  // namespace shell::plugins
