/*
 * Sets environment variables for the application's own use and keeps them away from child
 * processes. A variable is set only if the name does not exist yet, and each name set this way is
 * recorded once. environment_for_children then copies the live environment with those names left
 * out. One mutex covers the name list and each setenv call and environ walk made here.
 */
#include "shell/own_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace shell {
namespace {

std::mutex guard;
std::vector<std::string>& own() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

bool set_own_variable(const std::string& name, const std::string& value) {
    std::lock_guard lock(guard);
    // An existing variable is never overwritten or claimed, so only names this code created are
    // ever hidden from children.
    if (std::getenv(name.c_str()) != nullptr) return false;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return false;
    if (std::ranges::find(own(), name) == own().end()) own().push_back(name);
    return true;
}

std::vector<std::string> own_variables() {
    std::lock_guard lock(guard);
    return own();
}

std::vector<std::string> environment_for_children() {
    std::lock_guard lock(guard);
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        // An entry with no '=' uses its whole text as the name.
        std::string_view name = entry.substr(0, entry.find('='));
        if (std::ranges::find(own(), name) == own().end()) env.emplace_back(entry);
    }
    return env;
}

}  // namespace shell
