// The home folder from the environment, or from the user database when the environment has none; the XDG base
// folders below it.
#include "base/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace base {

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    // The suggested size is only a hint: an entry with long fields needs more room.
    int err;
    while ((err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (err != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> xdg_base_dir(const char* variable, std::string_view below_home) {
    if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (home->back() != '/') *home += '/';
    return *home += below_home;
}

}  // namespace base
