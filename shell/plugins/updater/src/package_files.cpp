// The file-system pieces of the updater that the unpacking, the staging folder, the swap and its recovery share.
#include "package_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell::plugins::updater::detail {

namespace fs = std::filesystem;

namespace {

// Whether the group `gid` holds this user alone: the user's own private group (the user's primary group, of the
// user's name, with no further members), as systems that give every user a group of their own do; there the
// umask lets the group write, and a group write is still no one else's.
bool group_of_this_user_alone(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buf(1 << 16);
    struct passwd pw {};
    struct passwd* pw_found = nullptr;
    struct group gr {};
    struct group* gr_found = nullptr;
    // Each look-up gets half of the 64 KiB buffer; a failed or missing record makes the group
    // count as shared, so the check leans toward refusing.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size() / 2, &pw_found) != 0 || !pw_found) return false;
    if (::getgrgid_r(gid, &gr, buf.data() + buf.size() / 2, buf.size() / 2, &gr_found) != 0 || !gr_found) return false;
    if (std::strcmp(gr.gr_name, pw.pw_name) != 0 || pw.pw_gid != gid) return false;
    // A null or empty member list means no one else is listed in the group.
    return !gr.gr_mem || !gr.gr_mem[0];
}

}  // namespace

fs::path normal_dir(const fs::path& install_dir) {
    fs::path dir = install_dir.lexically_normal();
    // "/opt/app/" stays "/opt/app/" after normalizing, with an empty filename, so its parent
    // "/opt/app" is taken instead.
    if (!dir.has_filename()) dir = dir.parent_path();
    return dir;
}
// For "/opt/app" this gives ".app-update-".
std::string staging_prefix(const fs::path& dir) { return "." + dir.filename().string() + "-update-"; }

// Must run before any other call can overwrite errno.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Fd open_dir_at(int at, const char* name) {
    return Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool no_one_else_writes(const struct stat& st) {
    if (st.st_mode & S_IWOTH) return false;
    return !(st.st_mode & S_IWGRP) || group_of_this_user_alone(st.st_gid);
}

bool own_and_private(const struct stat& st) { return st.st_uid == ::geteuid() && no_one_else_writes(st); }

std::string owner_and_mode(const struct stat& st) {
    char mode[8];
    // 07777 keeps the permission bits plus setuid, setgid and sticky, so a folder of mode 040755
    // prints "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + std::to_string(st.st_uid) + ", mode " + mode;
}

bool remove_contents(int dir) {
    std::vector<std::string> names;
    {
        // The names are read through a duplicate because closedir closes the descriptor fdopendir
        // took, while `dir` must stay open for the fstatat and unlinkat calls below.
        int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!d) {
            if (copy >= 0) ::close(copy);
            return false;
        }
        ::rewinddir(d);
        // All names are gathered before anything is deleted, so no entry is removed while the
        // stream is still being read.
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    bool ok = true;
    for (auto& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished meanwhile counts as removed; any other stat failure marks the
            // result but the loop goes on.
            ok = ok && errno == ENOENT;
            continue;
        }
        // With AT_SYMLINK_NOFOLLOW a link to a folder is not S_ISDIR here, so it is unlinked
        // rather than entered.
        if (S_ISDIR(st.st_mode)) {
            Fd sub = open_dir_at(dir, name.c_str());
            // `ok` comes last so every entry is still tried after an earlier failure.
            ok = sub && remove_contents(sub.get()) && ok;
            ok = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dir, name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

std::expected<std::vector<std::string>, std::string> components_of(std::string_view path) {
    if (path.empty()) return std::unexpected("an entry without a name");
    if (path.front() == '/') return std::unexpected("absolute path " + std::string(path));
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets a final empty piece be read; "a//./b/" yields "a" and "b".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view c =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (c == "..") return std::unexpected("path leaving the package: " + std::string(path));
        if (!c.empty() && c != ".") out.emplace_back(c);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool link_stays_inside(const std::vector<std::string>& link_dir, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth counts folders below the package root; with link_dir {"x"}, "../y" goes 1, 0, 1 and
    // passes, "../../y" fails at depth 0, and "y/../z" fails because ".." follows a name.
    std::size_t depth = link_dir.size();
    bool descended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string_view c =
            target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (c == "..") {
            if (depth == 0 || descended) return false;
            --depth;
        } else if (!c.empty() && c != ".") {
            ++depth;
            descended = true;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace shell::plugins::updater::detail
