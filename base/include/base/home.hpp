// The user's home folder.
#pragma once

#include <optional>
#include <string>

namespace base {

// HOME when it is set and not empty, else the home folder of the process's user in the user database (an empty
// entry counts as none); none when neither is known. The bytes as they are, which need not be UTF-8.
std::optional<std::string> home_dir();

}  // namespace base
