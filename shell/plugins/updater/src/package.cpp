// Unpacking with libarchive into folders opened without following links, and the swap by renames.
#include "shell/plugins/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace varlo::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* journal_name = "journal";

// The pattern of the staging folders beside `install_dir`: ".<name>-update-" and six characters.
fs::path normal_dir(const fs::path& install_dir) {
    fs::path dir = install_dir.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    return dir;
}
std::string staging_prefix(const fs::path& dir) { return "." + dir.filename().string() + "-update-"; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Fd open_dir_at(int at, const char* name) { return Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }

// Whether the group `gid` holds this user alone: the user's own private group (the user's primary group, of the
// user's name, with no further members), as systems that give every user a group of their own do; there the
// umask lets the group write, and a group write is still no one else's.
bool group_of_this_user_alone(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buf(1 << 16);
    struct passwd pw{}, *pw_found = nullptr;
    struct group gr{}, *gr_found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size() / 2, &pw_found) != 0 || !pw_found) return false;
    if (::getgrgid_r(gid, &gr, buf.data() + buf.size() / 2, buf.size() / 2, &gr_found) != 0 || !gr_found) return false;
    if (std::strcmp(gr.gr_name, pw.pw_name) != 0 || pw.pw_gid != gid) return false;
    return !gr.gr_mem || !gr.gr_mem[0];
}

// No other user may write to it: neither others nor a group with anyone else in it.
bool no_one_else_writes(const struct stat& st) {
    if (st.st_mode & S_IWOTH) return false;
    return !(st.st_mode & S_IWGRP) || group_of_this_user_alone(st.st_gid);
}

// Made by this user and changeable by no one else.
bool own_and_private(const struct stat& st) { return st.st_uid == ::geteuid() && no_one_else_writes(st); }

std::string owner_and_mode(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + std::to_string(st.st_uid) + ", mode " + mode;
}

// Removes everything inside the open folder `dir`, never following a link: a link inside goes, not what it names.
bool remove_contents(int dir) {
    std::vector<std::string> names;
    {
        int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
        DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!d) {
            if (copy >= 0) ::close(copy);
            return false;
        }
        ::rewinddir(d);
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    bool ok = true;
    for (auto& name : names) {
        struct stat st{};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub = open_dir_at(dir, name.c_str());
            ok = sub && remove_contents(sub.get()) && ok;
            ok = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dir, name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

std::expected<void, std::string> check_staging_parent(const fs::path& install_dir) {
    const fs::path parent = normal_dir(install_dir).parent_path();
    struct stat st{};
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
        struct stat st{};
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

namespace {

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};


// The entry's path as components; fails on an absolute path or "..". "." and empty components are dropped.
std::expected<std::vector<std::string>, std::string> components_of(std::string_view path) {
    if (path.empty()) return std::unexpected("an entry without a name");
    if (path.front() == '/') return std::unexpected("absolute path " + std::string(path));
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view c = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (c == "..") return std::unexpected("path leaving the package: " + std::string(path));
        if (!c.empty() && c != ".") out.emplace_back(c);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// A link at `link_dir` (components of its folder) pointing to `target` must stay inside the package. ".." may
// only lead the target: the folders above the link are real folders, but a ".." after a name would climb from
// wherever that name leads if it is itself a link ("d" -> "." makes "d/.." the folder above the package).
bool link_stays_inside(const std::vector<std::string>& link_dir, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t depth = link_dir.size();
    bool descended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string_view c = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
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

// Opens (creating as needed) the folder made of the first `count` components under `root`, never following a
// link, so an earlier entry that is a link cannot redirect a later one.
std::expected<Fd, std::string> open_parent(int root, const std::vector<std::string>& parts, std::size_t count) {
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(sys_error("cannot open the staging folder"));
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return std::unexpected(sys_error("cannot create " + parts[i]));
        Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected("entry reaches through a link or a file: " + parts[i]);
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

std::expected<void, std::string> extract_package(const fs::path& archive_path, const fs::path& dest, const ExtractLimits& limits) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected("out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(std::string("cannot read the package: ") + archive_error_string(a.get()));
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(sys_error("cannot open " + dest.string()));

    auto refuse = [](const std::string& why) { return std::unexpected("the package is refused: " + why); };
    std::uint64_t total = 0, entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return std::unexpected(std::string("the package is damaged: ") + archive_error_string(a.get()));
        if (++entries > limits.max_entries) return refuse("too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        auto parts = components_of(raw_name ? raw_name : "");
        if (!parts) return refuse(parts.error());
        if (parts->empty()) continue;   // the archive's own root folder
        if (archive_entry_hardlink(entry)) return refuse("hard link " + std::string(raw_name));

        auto parent = open_parent(root.get(), *parts, parts->size() - 1);
        if (!parent) return refuse(parent.error());
        const std::string& name = parts->back();
        mode_t type = archive_entry_filetype(entry);
        mode_t perm = archive_entry_perm(entry) & 0755;

        if (type == AE_IFDIR) {
            if (::mkdirat(parent->get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(sys_error("cannot create " + std::string(raw_name)));
            struct stat st{};
            if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return refuse("folder over another entry: " + std::string(raw_name));
            continue;
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            std::vector<std::string> dir(parts->begin(), parts->end() - 1);
            if (!target || !link_stays_inside(dir, target)) return refuse("link leaving the package: " + std::string(raw_name));
            if (::symlinkat(target, parent->get(), name.c_str()) != 0)
                return refuse(sys_error("cannot create link " + std::string(raw_name)));
            continue;
        }
        if (type != AE_IFREG) return refuse("special file " + std::string(raw_name));
        // A sparse entry declares a size that its data does not carry: its holes would be written as a file far
        // larger than the archive. The declared size counts toward the limit before a byte is written.
        if (archive_entry_sparse_count(entry) > 0) return refuse("sparse file " + std::string(raw_name));
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
            return refuse("file without a size " + std::string(raw_name));
        const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        if (declared > limits.max_total_bytes - total) return refuse("unpacked size over the limit");
        total += declared;

        // O_EXCL: a second entry of the same name (or one over a link placed earlier) is refused.
        Fd out(::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm | 0600));
        if (!out) return refuse(sys_error("cannot create " + std::string(raw_name)));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        la_int64_t written_to = 0;
        while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            // Contiguous data within the declared size, nothing else: no holes, no blocks past the end.
            if (offset != written_to || static_cast<std::uint64_t>(written_to) + size > declared)
                return refuse("data outside the declared size of " + std::string(raw_name));
            const char* p = static_cast<const char*>(block);
            size_t left = size;
            while (left > 0) {
                ssize_t n = ::write(out.get(), p, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(sys_error("cannot write " + std::string(raw_name)));
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            written_to = offset + static_cast<la_int64_t>(size);
        }
        if (rc != ARCHIVE_EOF) return std::unexpected(std::string("the package is damaged: ") + archive_error_string(a.get()));
        if (static_cast<std::uint64_t>(written_to) != declared) return refuse("short data of " + std::string(raw_name));
        if (::fchmod(out.get(), perm | 0400) != 0 ||
            ::fsync(out.get()) != 0)
            return std::unexpected(sys_error("cannot finish " + std::string(raw_name)));
    }
    return {};
}


namespace {

// What a swap changes, written before its first change: enough to undo it after a failure or a crash.
struct JournalFile {
    std::string path;     // relative to the install folder
    std::string backup;   // its old version's name in replaced/; empty when the file is new
};
struct Journal {
    std::string install;
    std::vector<JournalFile> files;   // in the order of the swap
    std::vector<std::string> dirs;    // folders the swap creates, parents first
};

// Runs one changing step unless the test hook fails it; errno tells the failure either way.
template <class F>
bool attempt(const SwapFault& fault, std::string_view step, const fs::path& p, F call) {
    if (int e = fault ? fault(step, p) : 0; e != 0) {
        errno = e;
        return false;
    }
    return call() == 0;
}

bool sync_dir(const fs::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d && ::fsync(d.get()) == 0;
}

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
    const fs::path tmp = staging / "journal.tmp", final_path = staging / journal_name;
    auto fail = [&] { return std::unexpected(sys_error("cannot write the swap journal " + final_path.string())); };
    if (int e = fault ? fault("journal", final_path) : 0; e != 0) {
        errno = e;
        return fail();
    }
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail();
    std::string_view left = text;
    while (!left.empty()) {
        ssize_t n = ::write(out.get(), left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(out.get()) != 0) return fail();
    out.reset();
    if (::rename(tmp.c_str(), final_path.c_str()) != 0 || !sync_dir(staging)) return fail();
    return {};
}

// A relative path of the journal: no absolute path, no "..", as the swap wrote it.
bool plain_relative(const std::string& p) {
    auto parts = components_of(p);
    return parts && !parts->empty();
}

// Reads the journal from its open file.
std::expected<Journal, std::string> read_journal(int fd) {
    std::string text;
    char buf[1 << 16];
    ssize_t n;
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

// Opens the folder of a journal path's last component under `root`, following no link on the way: a link inside
// the install folder cannot lead an undo elsewhere.
Fd open_parent_of(int root, const std::vector<std::string>& parts) {
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i) dir = open_dir_at(dir.get(), parts[i].c_str());
    return dir;
}

// The open folders of one swap, and their names for the messages.
struct SwapDirs {
    Fd install, replaced;
    fs::path install_path, replaced_path;
};

// Puts the old files back and removes what the swap added, as far as the journal records. Done again it does
// no harm: a restored file has no backup left, a removed one is gone. Answers every step that failed.
std::vector<std::string> undo(const SwapDirs& d, const Journal& j, const SwapFault& fault) {
    std::vector<std::string> failures;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const fs::path target = d.install_path / it->path;
        const auto parts = *components_of(it->path);
        Fd parent = open_parent_of(d.install.get(), parts);
        const char* name = parts.back().c_str();
        if (!it->backup.empty()) {
            struct stat st{};
            if (::fstatat(d.replaced.get(), it->backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                continue;   // put back before
            if (!parent || !attempt(fault, "restore", target, [&] {
                    return ::renameat(d.replaced.get(), it->backup.c_str(), parent.get(), name);
                }))
                failures.push_back(sys_error("cannot put back the old " + target.string()));
        } else if (!parent) {
            if (errno != ENOENT) failures.push_back(sys_error("cannot remove the new " + target.string()));
        } else if (!attempt(fault, "remove", target, [&] { return ::unlinkat(parent.get(), name, 0); }) && errno != ENOENT) {
            failures.push_back(sys_error("cannot remove the new " + target.string()));
        }
    }
    for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it) {
        const fs::path dir = d.install_path / *it;
        const auto parts = *components_of(*it);
        Fd parent = open_parent_of(d.install.get(), parts);
        // A folder that still holds something is not the swap's alone: it stays.
        if ((!parent && errno != ENOENT) ||
            (parent && !attempt(fault, "rmdir", dir, [&] { return ::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR); }) &&
             errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST))
            failures.push_back(sys_error("cannot remove the new folder " + dir.string()));
    }
    if (::fsync(d.install.get()) != 0) failures.push_back(sys_error("cannot flush " + d.install_path.string()));
    return failures;
}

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
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        bool dir = it->is_directory(ec) && !it->is_symlink(ec);
        // Lexically: fs::relative would resolve the links of the package.
        items.push_back({it->path().lexically_relative(tree), dir});
    }
    if (ec) return std::unexpected("cannot list the unpacked package: " + ec.message());

    // Check everything before changing anything.
    for (auto& item : items) {
        fs::path target = install_dir / item.rel;
        auto st = fs::symlink_status(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected("cannot inspect " + target.string());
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
                  Fd(::open(backup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), install_dir, backup_dir};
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

namespace {

// Whether a kept old file may go back into the install folder: this user's own regular file that no one else
// may change, or a link of this user's that points inside the install folder, as the links of a package do.
std::expected<void, std::string> check_backup(int replaced, const JournalFile& f) {
    struct stat st{};
    if (::fstatat(replaced, f.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};   // put back before
        return std::unexpected(sys_error("cannot inspect the old " + f.path));
    }
    if (S_ISREG(st.st_mode) && own_and_private(st)) return {};
    if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid()) {
        char target[4096];
        ssize_t n = ::readlinkat(replaced, f.backup.c_str(), target, sizeof target);
        auto parts = *components_of(f.path);
        parts.pop_back();
        if (n > 0 && static_cast<std::size_t>(n) < sizeof target && link_stays_inside(parts, std::string_view(target, n)))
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
    if (!folder) return left_alone(errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : sys_error("cannot open it"));
    struct stat st{};
    if (::fstat(folder.get(), &st) != 0) return left_alone(sys_error("cannot inspect it"));
    if (!own_and_private(st)) return left_alone("it is not this user's own (" + owner_and_mode(st) + ")");
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;   // a running updater's own

    Fd journal_fd(::openat(folder.get(), journal_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!journal_fd && errno != ENOENT)
        return left_alone(errno == ELOOP ? "its swap journal is a link" : sys_error("cannot open its swap journal"));
    if (journal_fd) {
        if (::fstat(journal_fd.get(), &st) != 0) return left_alone(sys_error("cannot inspect its swap journal"));
        if (!S_ISREG(st.st_mode) || !own_and_private(st))
            return left_alone("its swap journal is not a file of this user's own (" + owner_and_mode(st) + ")");
        auto journal = read_journal(journal_fd.get());
        if (!journal) return left_alone("its swap journal cannot be used: " + journal.error());
        if (fs::path(journal->install).lexically_normal() != dir) return left_alone("its swap journal names another folder");
        SwapDirs dirs{open_dir_at(parent, dir.filename().c_str()), open_dir_at(folder.get(), "replaced"), dir, staging / "replaced"};
        if (!dirs.install) return left_alone(sys_error("cannot open " + dir.string()));
        bool has_backups = false;
        for (auto& f : journal->files) has_backups = has_backups || !f.backup.empty();
        if (has_backups) {
            if (!dirs.replaced) return left_alone(sys_error("cannot open its folder of old files"));
            if (::fstat(dirs.replaced.get(), &st) != 0) return left_alone(sys_error("cannot inspect its folder of old files"));
            if (!own_and_private(st))
                return left_alone("its folder of old files is not this user's own (" + owner_and_mode(st) + ")");
            for (auto& f : journal->files) {
                if (f.backup.empty()) continue;
                if (auto ok = check_backup(dirs.replaced.get(), f); !ok) return left_alone(ok.error());
            }
        }
        auto failures = undo(dirs, *journal, fault);
        if (failures.empty() &&
            !attempt(fault, "remove", staging / journal_name, [&] { return ::unlinkat(folder.get(), journal_name, 0); }))
            failures.push_back(sys_error("cannot remove the swap journal in " + staging.string()));
        if (!failures.empty()) {
            report.insert(report.end(), failures.begin(), failures.end());
            report.push_back("an interrupted update of " + dir.string() + " is not undone yet: the old files are kept in " +
                             (staging / "replaced").string());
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

}  // namespace varlo::updater
