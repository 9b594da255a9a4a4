// Installing an update package: a tar archive (gzip-compressed or plain) of the files that sit beside the
// executable. It is unpacked into a staging folder beside the install folder, refusing any entry that could land
// outside it, and then swapped in file by file with renames, so that each file is either the old or the new one
// and a failure part-way puts the old files back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace varlo::updater {

// A folder of its own beside `install_dir` (same file system, so renames into it are atomic), removed with
// everything in it when the object goes.
class StagingFolder {
public:
    static std::expected<StagingFolder, std::string> create_beside(const std::filesystem::path& install_dir);
    StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    StagingFolder& operator=(StagingFolder&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::move(other.path_);
            other.path_.clear();
        }
        return *this;
    }
    ~StagingFolder() { remove(); }
    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;
    explicit StagingFolder(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

struct ExtractLimits {
    std::uint64_t max_total_bytes = std::uint64_t(4) << 30;   // unpacked size, against archives that explode
    std::uint64_t max_entries = 100'000;
};

// Unpacks `archive` into the empty folder `dest`. Refused entries: absolute paths, "..", hard links, devices,
// links whose target is absolute or leaves `dest`, entries reached through a link, repeated entries. Modes keep
// the permission bits without set-id bits.
std::expected<void, std::string> extract_package(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                                 const ExtractLimits& limits = {});

// Moves every file of `tree` into `install_dir` at the same relative path, creating folders as needed; a
// folder in the way of a file (or a file in the way of a folder) refuses the whole install before anything
// changes. `backup_dir` (on the same file system, empty) keeps the replaced files until the swap is complete.
std::expected<void, std::string> swap_in(const std::filesystem::path& tree, const std::filesystem::path& install_dir,
                                         const std::filesystem::path& backup_dir);

}  // namespace varlo::updater
