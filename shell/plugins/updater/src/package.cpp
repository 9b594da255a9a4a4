// Unpacking with libarchive into folders opened without following links, and the swap by renames.
#include "shell/plugins/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void StagingFolder::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ec;
        // A journal means a swap that was not undone: the folder holds the only copy of old files.
        if (!fs::exists(path_ / journal_name, ec) && !ec) fs::remove_all(path_, ec);
        path_.clear();
    }
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

std::expected<StagingFolder, std::string> StagingFolder::create_beside(const fs::path& install_dir) {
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

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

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

std::expected<Journal, std::string> read_journal(const fs::path& staging) {
    Fd in(::open((staging / journal_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return std::unexpected(sys_error("cannot open it"));
    std::string text;
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(in.get(), buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (std::size_t(64) << 20)) return std::unexpected("it is too large");
    }
    if (n < 0) return std::unexpected(sys_error("cannot read it"));
    auto doc = json::parse_value(text);
    auto bad = [] { return std::unexpected(std::string("it is damaged")); };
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
        if (!path || !plain_relative(*path) || !backup) return bad();
        JournalFile jf{*path, {}};
        if (backup->is_string()) {
            jf.backup = backup->as_string();
            if (jf.backup.empty() || jf.backup.find_first_not_of("0123456789") != std::string::npos) return bad();
        } else if (!backup->is_null()) {
            return bad();
        }
        j.files.push_back(std::move(jf));
    }
    for (auto& d : dirs->as_array()) {
        if (!d.is_string() || !plain_relative(d.as_string())) return bad();
        j.dirs.push_back(d.as_string());
    }
    return j;
}

// Puts the old files back and removes what the swap added, as far as the journal records. Done again it does
// no harm: a restored file has no backup left, a removed one is gone. Answers every step that failed.
std::vector<std::string> undo(const fs::path& staging, const fs::path& install, const Journal& j, const SwapFault& fault) {
    std::vector<std::string> failures;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const fs::path target = install / it->path;
        if (!it->backup.empty()) {
            const fs::path backup = staging / "replaced" / it->backup;
            struct stat st{};
            if (::lstat(backup.c_str(), &st) != 0 && errno == ENOENT) continue;   // put back before
            if (!attempt(fault, "restore", target, [&] { return ::rename(backup.c_str(), target.c_str()); }))
                failures.push_back(sys_error("cannot put back the old " + target.string()));
        } else if (!attempt(fault, "remove", target, [&] { return ::unlink(target.c_str()); }) && errno != ENOENT) {
            failures.push_back(sys_error("cannot remove the new " + target.string()));
        }
    }
    for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it) {
        const fs::path dir = install / *it;
        // A folder that still holds something is not the swap's alone: it stays.
        if (!attempt(fault, "rmdir", dir, [&] { return ::rmdir(dir.c_str()); }) && errno != ENOENT && errno != ENOTEMPTY &&
            errno != EEXIST)
            failures.push_back(sys_error("cannot remove the new folder " + dir.string()));
    }
    if (!sync_dir(install)) failures.push_back(sys_error("cannot flush " + install.string()));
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
    // so a failure here leaves nothing to undo.
    fs::create_directory(backup_dir, ec);
    if (ec) return std::unexpected("cannot prepare the staging folder: " + ec.message());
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

    auto undo_failures = undo(staging, install_dir, journal, fault);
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

std::vector<std::string> recover_interrupted_swaps(const fs::path& install_dir, const SwapFault& fault) {
    std::vector<std::string> report;
    const fs::path dir = normal_dir(install_dir);
    const std::string prefix = staging_prefix(dir);
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(dir.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) found.push_back(it->path());
    }
    for (auto& staging : found) {
        Fd lock(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) continue;
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;   // a running updater's own
        struct stat st{};
        if (::fstatat(lock.get(), journal_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            auto journal = read_journal(staging);
            if (!journal) {
                report.push_back("cannot read the swap journal in " + staging.string() + ": " + journal.error() +
                                 "; the folder is kept");
                continue;
            }
            if (fs::path(journal->install).lexically_normal() != dir) {
                report.push_back("the swap journal in " + staging.string() + " names another folder; the folder is kept");
                continue;
            }
            auto failures = undo(staging, dir, *journal, fault);
            if (failures.empty() &&
                !attempt(fault, "remove", staging / journal_name, [&] { return ::unlinkat(lock.get(), journal_name, 0); }))
                failures.push_back(sys_error("cannot remove the swap journal in " + staging.string()));
            if (!failures.empty()) {
                report.insert(report.end(), failures.begin(), failures.end());
                report.push_back("an interrupted update of " + dir.string() + " is not undone yet: the old files are kept in " +
                                 (staging / "replaced").string());
                continue;
            }
            report.push_back("an interrupted update of " + dir.string() + " was undone: the old files are back");
        }
        fs::remove_all(staging, ec);
        if (ec) report.push_back("cannot remove " + staging.string() + ": " + ec.message());
    }
    return report;
}

}  // namespace varlo::updater
