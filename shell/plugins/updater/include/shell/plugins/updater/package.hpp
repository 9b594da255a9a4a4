// Installing an update package: a tar archive (gzip-compressed or plain) of the files that sit beside the
// executable. It is unpacked into a staging folder beside the install folder, refusing any entry that could land
// outside it, and then swapped in file by file with renames, so that each file is either the old or the new one
// and a failure part-way puts the old files back.
//
// The staging folder keeps the only other copy of the replaced files while the swap runs, and a journal of what
// the swap changes. A swap that is cut short (a failure whose roll-back fails too, or the end of the process) leaves
// the journal and the folder in place; the next start undoes what the journal records and only then removes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::updater {

// A folder of its own beside `install_dir` (same file system, so renames into it are atomic), locked while the
// object lives and removed with everything in it when the object goes, unless it holds a swap journal.
class StagingFolder {
public:
    // Refused, as `check_staging_parent` says, where other users may write.
    static std::expected<StagingFolder, std::string> create_beside(const std::filesystem::path& install_dir);
    StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)), lock_(other.lock_) {
        other.path_.clear();
        other.lock_ = -1;
    }
    StagingFolder& operator=(StagingFolder&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::move(other.path_);
            lock_ = other.lock_;
            other.path_.clear();
            other.lock_ = -1;
        }
        return *this;
    }
    ~StagingFolder() { remove(); }
    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;
    StagingFolder(std::filesystem::path p, int lock) : path_(std::move(p)), lock_(lock) {}
    std::filesystem::path path_;
    int lock_ = -1;   // the folder, open and flock()ed, so that a later start knows it is in use
};

// Fails with "update refused: <folder> is writable by other users" unless the folder that holds `install_dir`
// (and so the staging folders) belongs to this user or to root, others may not write to it, and its group may
// only if that group is this user's own private group.
std::expected<void, std::string> check_staging_parent(const std::filesystem::path& install_dir);

struct ExtractLimits {
    std::uint64_t max_total_bytes = std::uint64_t(4) << 30;   // unpacked size, against archives that explode
    std::uint64_t max_entries = 100'000;
};

// Unpacks `archive` into the empty folder `dest`. Refused entries: absolute paths, "..", hard links, devices,
// links whose target is absolute or leaves `dest`, entries reached through a link, repeated entries. Modes keep
// the permission bits without set-id bits.
std::expected<void, std::string> extract_package(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                 const ExtractLimits& limits = {});

// Tests only: called before each step of a swap or roll-back that changes a file ("link", "journal", "mkdir",
// "rename", "restore", "remove", "rmdir"), with the path it changes; a non-zero answer makes that step fail with
// that errno. The application never sets it.
using SwapFault = std::function<int(std::string_view step, const std::filesystem::path& path)>;

// Moves every file of `staging`/tree into `install_dir` at the same relative path, creating folders as needed; a
// folder in the way of a file (or a file in the way of a folder) refuses the whole install before anything
// changes. `staging`/replaced keeps the replaced files and `staging`/journal records the swap until it is complete.
// A failure part-way rolls back; the error names every step that failed, and a roll-back that fails leaves the
// journal (and so the staging folder) for the next start.
std::expected<void, std::string> swap_in(const std::filesystem::path& staging, const std::filesystem::path& install_dir,
                                         const SwapFault& fault = {});

// At start: undoes every swap into `install_dir` that a journal beside it records as unfinished, and removes
// staging folders that no running updater holds. Only what this user made is used: a staging folder, its journal
// or a kept file that belongs to someone else, that other users may write to or that is a link, and a journal path
// that leaves the install or the staging folder, leave that staging folder as it is, with one line saying why.
// Answers what it did and what failed, one line each.
std::vector<std::string> recover_interrupted_swaps(const std::filesystem::path& install_dir, const SwapFault& fault = {});

}  // namespace shell::plugins::updater
