// The user's home folder and the base folders below it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// HOME when it is set and not empty, else the home folder of the process's user in the user database (an empty
// entry counts as none); none when neither is known. The bytes as they are, which need not be UTF-8.
std::optional<std::string> home_dir();

// A base folder by the XDG rules: `variable` (XDG_DATA_HOME, XDG_CONFIG_HOME...) when it holds an absolute path
// (a relative one is invalid by those rules and ignored), else `below_home` in home_dir(); none without a home.
std::optional<std::string> xdg_base_dir(const char* variable, std::string_view below_home);

}  // namespace base
