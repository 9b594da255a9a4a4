// At start: undoing the swaps that a crash or a failed roll-back left unfinished, trusting only what this user
// made, and removing the staging folders that no running updater holds.
#include "shell/plugins/updater/package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "swap_journal.hpp"

namespace shell::plugins::updater {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Whether a kept old file may go back into the install folder: this user's own regular file that no one else
// may change, or a link of this user's that points inside the install folder, as the links of a package do.
std::expected<void, std::string> check_backup(int replaced, const JournalFile& f) {
    struct stat st {};
    if (::fstatat(replaced, f.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};  // put back before
        return std::unexpected(sys_error("cannot inspect the old " + f.path));
    }
    if (S_ISREG(st.st_mode) && own_and_private(st)) return {};
    if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) {
        char target[4096];
        ssize_t n = ::readlinkat(replaced, f.backup.c_str(), target, sizeof target);
        auto parts = *components_of(f.path);
        parts.pop_back();
        if (n > 0 && static_cast<std::size_t>(n) < sizeof target &&
            link_stays_inside(parts, std::string_view(target, n)))
            return {};
        return std::unexpected("the old " + f.path + " is a link that leaves the install folder");
    }
    return std::unexpected("the old " + f.path + " is not a file of this user's own (" + owner_and_mode(st) + ")");
}

// One staging folder beside the install folder, opened by name in `parent`. Nothing is changed unless the
// folder, its journal and every kept file are this user's own and every path of the journal stays inside the
// install folder and the staging folder; anything else is left as it is, with one line of the reason.
void recover_one(int parent, const std::string& name, const fs::path& dir, const SwapFault& fault,
                 std::vector<std::string>& report) {
    const fs::path staging = dir.parent_path() / name;
    auto left_alone = [&](const std::string& why) {
        report.push_back("the folder " + staging.string() + " is left alone: " + why);
    };
    Fd folder = open_dir_at(parent, name.c_str());
    if (!folder)
        return left_alone(errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : sys_error("cannot open it"));
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return left_alone(sys_error("cannot inspect it"));
    if (!own_and_private(st)) return left_alone("it is not this user's own (" + owner_and_mode(st) + ")");
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;  // a running updater's own

    Fd journal_fd(::openat(folder.get(), journal_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal_fd && errno != ENOENT)
        return left_alone(errno == ELOOP ? "its swap journal is a link" : sys_error("cannot open its swap journal"));
    if (journal_fd) {
        if (::fstat(journal_fd.get(), &st) != 0) return left_alone(sys_error("cannot inspect its swap journal"));
        if (!S_ISREG(st.st_mode) || !own_and_private(st))
            return left_alone("its swap journal is not a file of this user's own (" + owner_and_mode(st) + ")");
        auto journal = read_journal(journal_fd.get());
        if (!journal) return left_alone("its swap journal cannot be used: " + journal.error());
        if (fs::path(journal->install).lexically_normal() != dir)
            return left_alone("its swap journal names another folder");
        SwapDirs dirs{open_dir_at(parent, dir.filename().c_str()), open_dir_at(folder.get(), "replaced"), dir,
                      staging / "replaced"};
        if (!dirs.install) return left_alone(sys_error("cannot open " + dir.string()));
        bool has_backups = false;
        for (auto& f : journal->files) has_backups = has_backups || !f.backup.empty();
        if (has_backups) {
            if (!dirs.replaced) return left_alone(sys_error("cannot open its folder of old files"));
            if (::fstat(dirs.replaced.get(), &st) != 0)
                return left_alone(sys_error("cannot inspect its folder of old files"));
            if (!own_and_private(st))
                return left_alone("its folder of old files is not this user's own (" + owner_and_mode(st) + ")");
            for (auto& f : journal->files) {
                if (f.backup.empty()) continue;
                if (auto ok = check_backup(dirs.replaced.get(), f); !ok) return left_alone(ok.error());
            }
        }
        auto failures = undo(dirs, *journal, fault);
        if (failures.empty() && !attempt(fault, "remove", staging / journal_name, [&] {
                return ::unlinkat(folder.get(), journal_name, 0);
            }))
            failures.push_back(sys_error("cannot remove the swap journal in " + staging.string()));
        if (!failures.empty()) {
            report.insert(report.end(), failures.begin(), failures.end());
            report.push_back("an interrupted update of " + dir.string() +
                             " is not undone yet: the old files are kept in " + (staging / "replaced").string());
            return;
        }
        report.push_back("an interrupted update of " + dir.string() + " was undone: the old files are back");
    }
    if (!remove_contents(folder.get()) || ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
        report.push_back(sys_error("cannot remove " + staging.string()));
}

}  // namespace

std::vector<std::string> recover_interrupted_swaps(const fs::path& install_dir, const SwapFault& fault) {
    std::vector<std::string> report;
    const fs::path dir = normal_dir(install_dir);
    const std::string prefix = staging_prefix(dir);
    Fd parent(::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return report;
    std::vector<std::string> found;
    {
        int copy = ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
        DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!d) {
            if (copy >= 0) ::close(copy);
            report.push_back(sys_error("cannot list " + dir.parent_path().string()));
            return report;
        }
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) found.push_back(std::move(name));
        }
        ::closedir(d);
    }
    for (auto& name : found) recover_one(parent.get(), name, dir, fault, report);
    return report;
}

}  // namespace shell::plugins::updater
