// The swap's journal: what a swap changes, written before its first change, and the undoing of what it records,
// which a failed swap and the recovery at the next start both run. Private to the updater.
#pragma once

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "package_files.hpp"
#include "shell/plugins/updater/package.hpp"

namespace shell::plugins::updater::detail {

// What a swap changes, written before its first change: enough to undo it after a failure or a crash.
struct JournalFile {
    std::string path;    // relative to the install folder
    std::string backup;  // its old version's name in replaced/; empty when the file is new
};
struct Journal {
    std::string install;
    std::vector<JournalFile> files;  // in the order of the swap
    std::vector<std::string> dirs;   // folders the swap creates, parents first
};

// Runs one changing step unless the test hook fails it; errno tells the failure either way.
template <class F>
bool attempt(const SwapFault& fault, std::string_view step, const std::filesystem::path& p, F call) {
    if (int e = fault ? fault(step, p) : 0; e != 0) {
        errno = e;
        return false;
    }
    return call() == 0;
}

// Flushes the folder's entries to the disk.
bool sync_dir(const std::filesystem::path& dir);

// Writes the journal into `staging`, as a whole or not at all.
std::expected<void, std::string> write_journal(const std::filesystem::path& staging, const Journal& j,
                                               const SwapFault& fault);

// Reads the journal from its open file.
std::expected<Journal, std::string> read_journal(int fd);

// The open folders of one swap, and their names for the messages.
struct SwapDirs {
    Fd install, replaced;
    std::filesystem::path install_path, replaced_path;
};

// Puts the old files back and removes what the swap added, as far as the journal records. Done again it does
// no harm: a restored file has no backup left, a removed one is gone. Answers every step that failed.
std::vector<std::string> undo(const SwapDirs& d, const Journal& j, const SwapFault& fault);

}  // namespace shell::plugins::updater::detail
