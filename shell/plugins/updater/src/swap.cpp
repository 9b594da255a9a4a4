// Swapping the unpacked package in by renames, file by file, with the old files kept and the swap journalled
// until it is complete; a failure part-way rolls it back.
#include "shell/plugins/updater/package.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "swap_journal.hpp"

namespace shell::plugins::updater {

namespace fs = std::filesystem;
using namespace detail;

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines) out += (out.empty() ? "" : "; ") + l;
    return out;
}

}  // namespace

std::expected<void, std::string> swap_in(const fs::path& staging, const fs::path& install_dir, const SwapFault& fault) {
    const fs::path tree = staging / "tree", backup_dir = staging / "replaced";
    struct Item {
        fs::path rel;
        bool is_dir;
    };
    std::vector<Item> items;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        bool dir = it->is_directory(ec) && !it->is_symlink(ec);
        // Lexically: fs::relative would resolve the links of the package.
        items.push_back({it->path().lexically_relative(tree), dir});
    }
    if (ec) return std::unexpected("cannot list the unpacked package: " + ec.message());

    // Check everything before changing anything.
    for (auto& item : items) {
        fs::path target = install_dir / item.rel;
        auto st = fs::symlink_status(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected("cannot inspect " + target.string());
        ec.clear();
        if (!fs::exists(st)) continue;
        if (item.is_dir && st.type() != fs::file_type::directory)
            return std::unexpected("a file is in the way of the folder " + target.string());
        if (!item.is_dir && st.type() == fs::file_type::directory)
            return std::unexpected("a folder is in the way of the file " + target.string());
    }

    // The old files are kept first, as hard links in the staging folder: the install folder does not change yet,
    // so a failure here leaves nothing to undo. The folder is this user's alone whatever the umask, as the next
    // start requires of it before it puts anything back from there.
    if (::mkdir(backup_dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(sys_error("cannot prepare the staging folder"));
    SwapDirs dirs{Fd(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                  Fd(::open(backup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), install_dir,
                  backup_dir};
    if (!dirs.install || !dirs.replaced) return std::unexpected(sys_error("cannot open the folders of the swap"));
    Journal journal{install_dir.string(), {}, {}};
    std::size_t n = 0;
    for (auto& item : items) {
        fs::path target = install_dir / item.rel;
        if (item.is_dir) {
            if (!fs::exists(fs::symlink_status(target, ec))) journal.dirs.push_back(item.rel.string());
            continue;
        }
        JournalFile f{item.rel.string(), {}};
        if (fs::exists(fs::symlink_status(target, ec))) {
            f.backup = std::to_string(n++);
            fs::path backup = backup_dir / f.backup;
            if (!attempt(fault, "link", target, [&] { return ::link(target.c_str(), backup.c_str()); }))
                return std::unexpected(sys_error("cannot keep the old " + target.string()));
        }
        journal.files.push_back(std::move(f));
    }
    if (!sync_dir(backup_dir)) return std::unexpected(sys_error("cannot flush " + backup_dir.string()));
    if (auto ok = write_journal(staging, journal, fault); !ok) {
        ::unlink((staging / journal_name).c_str());
        return ok;
    }

    std::vector<std::string> failures;
    for (auto& d : journal.dirs) {
        fs::path dir = install_dir / d;
        if (!attempt(fault, "mkdir", dir, [&] { return ::mkdir(dir.c_str(), 0755); }) && errno != EEXIST) {
            failures.push_back(sys_error("cannot create " + dir.string()));
            break;
        }
    }
    for (std::size_t i = 0; failures.empty() && i < journal.files.size(); ++i) {
        const fs::path staged = tree / journal.files[i].path, target = install_dir / journal.files[i].path;
        if (!attempt(fault, "rename", target, [&] { return ::rename(staged.c_str(), target.c_str()); }))
            failures.push_back(sys_error("cannot move the new " + target.string() + " into place"));
    }
    const fs::path journal_path = staging / journal_name;
    if (failures.empty()) {
        if (!sync_dir(install_dir)) failures.push_back(sys_error("cannot flush " + install_dir.string()));
        // Without its journal the swap is complete; one that cannot go would undo it at the next start, so it is
        // undone now instead.
        else if (!attempt(fault, "remove", journal_path, [&] { return ::unlink(journal_path.c_str()); }))
            failures.push_back(sys_error("cannot remove the swap journal " + journal_path.string()));
        else {
            sync_dir(staging);
            return {};
        }
    }

    auto undo_failures = undo(dirs, journal, fault);
    if (undo_failures.empty()) {
        failures.push_back("the old files are back");
        if (::unlink(journal_path.c_str()) != 0)
            failures.push_back(sys_error("cannot remove the swap journal " + journal_path.string()));
        return std::unexpected(joined(failures));
    }
    failures.insert(failures.end(), undo_failures.begin(), undo_failures.end());
    failures.push_back("the roll-back is incomplete: the old files are kept in " + backup_dir.string() +
                       " and are put back at the next start");
    return std::unexpected(joined(failures));
}

}  // namespace shell::plugins::updater
