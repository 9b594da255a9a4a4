// The staging folder beside the install folder: made only where no other user may write, locked while it is in
// use, and emptied without following links when it goes.
#include "shell/plugins/updater/package.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package_files.hpp"

namespace shell::plugins::updater {

namespace fs = std::filesystem;
using namespace detail;

std::expected<void, std::string> check_staging_parent(const fs::path& install_dir) {
    const fs::path parent = normal_dir(install_dir).parent_path();
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return std::unexpected(sys_error("cannot inspect " + parent.string()));
    // The staging folder, and the swap's only copy of the old files, would lie there: another user who may write
    // to the folder (its owner, its group, anyone; the sticky bit of /tmp keeps nobody from adding names of their
    // own) could plant a staging folder of their own beside ours or take the install folder's place.
    const bool owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0;
    if (!owner_ok || !no_one_else_writes(st))
        return std::unexpected("update refused: " + parent.string() + " is writable by other users");
    return {};
}

void StagingFolder::remove() noexcept {
    if (!path_.empty() && lock_ >= 0) {
        // A journal means a swap that was not undone: the folder holds the only copy of old files. The folder is
        // emptied through its open descriptor, so whatever now has its name is not touched.
        struct stat st {};
        if (::fstatat(lock_, journal_name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && remove_contents(lock_))
            ::rmdir(path_.c_str());
    }
    path_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

std::expected<StagingFolder, std::string> StagingFolder::create_beside(const fs::path& install_dir) {
    if (auto ok = check_staging_parent(install_dir); !ok) return std::unexpected(ok.error());
    fs::path dir = normal_dir(install_dir);
    std::string pattern = (dir.parent_path() / (staging_prefix(dir) + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::unexpected("cannot create a staging folder beside " + dir.string() + ": " + std::strerror(errno));
    int lock = ::open(buf.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::string why = std::string("cannot lock the staging folder ") + buf.data() + ": " + std::strerror(errno);
        if (lock >= 0) ::close(lock);
        ::rmdir(buf.data());
        return std::unexpected(why);
    }
    return StagingFolder(fs::path(buf.data()), lock);
}

}  // namespace shell::plugins::updater
