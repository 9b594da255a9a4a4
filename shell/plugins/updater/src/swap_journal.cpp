// Writing and reading the swap's journal, and undoing what it records.
#include "swap_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace shell::plugins::updater::detail {

namespace fs = std::filesystem;

namespace {

// A relative path of the journal: no absolute path, no "..", as the swap wrote it.
bool plain_relative(const std::string& p) {
    // An empty path yields no components and is refused as well, so every entry that passes has a
    // last name for undo to act on.
    auto parts = components_of(p);
    return parts && !parts->empty();
}

// Opens the folder of a journal path's last component under `root`, following no link on the way: a link inside
// the install folder cannot lead an undo elsewhere.
Fd open_parent_of(int root, const std::vector<std::string>& parts) {
    // The root is duplicated so the loop can replace `dir` with each deeper folder, closing the
    // one before, while the caller's descriptor stays open. For {"lib","x","a.so"} it opens lib,
    // then x, and returns x. If any open fails, the result is empty and errno tells why.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i) dir = open_dir_at(dir.get(), parts[i].c_str());
    return dir;
}

}  // namespace

bool sync_dir(const fs::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d && ::fsync(d.get()) == 0;
}

// The text is assembled by hand; files and dirs keep their journal order, since undo walks both
// lists backwards.
std::expected<void, std::string> write_journal(const fs::path& staging, const Journal& j, const SwapFault& fault) {
    // Written as text, each string through the JSON writer: g++ 12 misreads nested values of the JSON variant.
    auto quoted = [](const std::string& v) { return json::write(json::Value(v)); };
    std::string text = "{\"install\":" + quoted(j.install) + ",\"files\":[";
    for (std::size_t i = 0; i < j.files.size(); ++i)
        text += std::string(i ? "," : "") + "{\"path\":" + quoted(j.files[i].path) +
            ",\"backup\":" + (j.files[i].backup.empty() ? std::string("null") : quoted(j.files[i].backup)) + "}";
    text += "],\"dirs\":[";
    for (std::size_t i = 0; i < j.dirs.size(); ++i) text += std::string(i ? "," : "") + quoted(j.dirs[i]);
    text += "]}";
    // The text goes to journal.tmp first, is flushed, and is then renamed over the journal's name
    // before the folder is flushed. A crash therefore leaves either no journal or a whole one,
    // never a partial one that recovery would call damaged.
    const fs::path tmp = staging / "journal.tmp", final_path = staging / journal_name;
    auto fail = [&] { return std::unexpected(sys_error("cannot write the swap journal " + final_path.string())); };
    // The test hook can fail this step before any file is touched, with its errno reported like a
    // real failure.
    if (int e = fault ? fault("journal", final_path) : 0; e != 0) {
        errno = e;
        return fail();
    }
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail();
    std::string_view left = text;
    // Short writes are resumed and EINTR is retried; a write of zero bytes counts as a failure so
    // the loop cannot spin.
    while (!left.empty()) {
        ssize_t n = ::write(out.get(), left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(out.get()) != 0) return fail();
    // The descriptor is closed before the rename, so the journal under its final name is already
    // complete.
    out.reset();
    if (::rename(tmp.c_str(), final_path.c_str()) != 0 || !sync_dir(staging)) return fail();
    return {};
}

std::expected<Journal, std::string> read_journal(int fd) {
    std::string text;
    char buf[1 << 16];
    ssize_t n;
    // The size cap is checked after each 64 KiB chunk, so an oversized file stops reading once it
    // passes 64 MiB.
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (std::size_t(64) << 20)) return std::unexpected("it is too large");
    }
    if (n < 0) return std::unexpected(sys_error("cannot read it"));
    auto doc = json::parse_value(text);
    auto bad = [] { return std::unexpected(std::string("it is damaged")); };
    auto outside = [](const std::string& where, const std::string& p) {
        return std::unexpected("it names a path outside the " + where + " folder: " + p);
    };
    // A missing key or a wrong type is "damaged"; a path that fails plain_relative gets the
    // message naming that path.
    if (!doc || !doc->is_object()) return bad();
    Journal j;
    const std::string* install = doc->find_string("install");
    const json::Value* files = doc->find("files");
    const json::Value* dirs = doc->find("dirs");
    if (!install || !files || !files->is_array() || !dirs || !dirs->is_array()) return bad();
    j.install = *install;
    for (auto& f : files->as_array()) {
        const std::string* path = f.find_string("path");
        const json::Value* backup = f.find("backup");
        if (!path || !backup) return bad();
        if (!plain_relative(*path)) return outside("install", *path);
        JournalFile jf{*path, {}};
        // A null backup marks a file the swap added; any other type than string or null is
        // damaged.
        if (backup->is_string()) {
            jf.backup = backup->as_string();
            // Numbers only: a name of the staging folder's replaced/, never a path.
            if (jf.backup.empty() || jf.backup.find_first_not_of("0123456789") != std::string::npos)
                return outside("staging", jf.backup);
        } else if (!backup->is_null()) {
            return bad();
        }
        j.files.push_back(std::move(jf));
    }
    for (auto& d : dirs->as_array()) {
        if (!d.is_string()) return bad();
        if (!plain_relative(d.as_string())) return outside("install", d.as_string());
        j.dirs.push_back(d.as_string());
    }
    return j;
}

std::vector<std::string> undo(const SwapDirs& d, const Journal& j, const SwapFault& fault) {
    std::vector<std::string> failures;
    // Files are undone newest first, and folders only afterwards and also in reverse, so children
    // go before their parents.
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const fs::path target = d.install_path / it->path;
        const auto parts = *components_of(it->path);
        Fd parent = open_parent_of(d.install.get(), parts);
        const char* name = parts.back().c_str();
        if (!it->backup.empty()) {
            struct stat st {};
            // A missing backup was already put back by an earlier run, so a repeated undo skips
            // it; other fstat errors fall through to the rename, which reports them.
            if (::fstatat(d.replaced.get(), it->backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                continue;  // put back before
            // renameat moves the kept hard link over the new file in one step, so the name always
            // refers to either the new version or the old one.
            if (!parent || !attempt(fault, "restore", target, [&] {
                    return ::renameat(d.replaced.get(), it->backup.c_str(), parent.get(), name);
                }))
                failures.push_back(sys_error("cannot put back the old " + target.string()));
        } else if (!parent) {
            // If the parent folder is gone, the new file cannot be there either; only other errors
            // count as failures.
            if (errno != ENOENT) failures.push_back(sys_error("cannot remove the new " + target.string()));
        } else if (!attempt(fault, "remove", target, [&] { return ::unlinkat(parent.get(), name, 0); }) &&
                   errno != ENOENT) {
            failures.push_back(sys_error("cannot remove the new " + target.string()));
        }
    }
    for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it) {
        const fs::path dir = d.install_path / *it;
        const auto parts = *components_of(*it);
        Fd parent = open_parent_of(d.install.get(), parts);
        // A folder that still holds something is not the swap's alone: it stays.
        if ((!parent && errno != ENOENT) ||
            (parent &&
             !attempt(fault, "rmdir", dir,
                      [&] { return ::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR); }) &&
             errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST))
            failures.push_back(sys_error("cannot remove the new folder " + dir.string()));
    }
    // Only the install folder's own entries are flushed; changes in its subfolders rely on later
    // writeback.
    if (::fsync(d.install.get()) != 0) failures.push_back(sys_error("cannot flush " + d.install_path.string()));
    return failures;
}

}  // namespace shell::plugins::updater::detail
