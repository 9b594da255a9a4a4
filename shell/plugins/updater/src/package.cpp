// Unpacking with libarchive into folders opened without following links, and the swap by renames.
#include "varlo_updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace varlo::updater {

namespace fs = std::filesystem;

void StagingFolder::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
}

std::expected<StagingFolder, std::string> StagingFolder::create_beside(const fs::path& install_dir) {
    fs::path dir = install_dir.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    std::string pattern = (dir.parent_path() / ("." + dir.filename().string() + "-update-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::unexpected("cannot create a staging folder beside " + dir.string() + ": " + std::strerror(errno));
    return StagingFolder(fs::path(buf.data()));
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

        // O_EXCL: a second entry of the same name (or one over a link placed earlier) is refused.
        Fd out(::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm | 0600));
        if (!out) return refuse(sys_error("cannot create " + std::string(raw_name)));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        la_int64_t written_to = 0;
        while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            total += size;
            if (total > limits.max_total_bytes) return refuse("unpacked size over the limit");
            if (offset != written_to && ::lseek(out.get(), offset, SEEK_SET) < 0) return std::unexpected(sys_error("cannot write"));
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
        if (::ftruncate(out.get(), archive_entry_size(entry)) != 0 || ::fchmod(out.get(), perm | 0400) != 0 ||
            ::fsync(out.get()) != 0)
            return std::unexpected(sys_error("cannot finish " + std::string(raw_name)));
    }
    return {};
}

std::expected<void, std::string> swap_in(const fs::path& tree, const fs::path& install_dir, const fs::path& backup_dir) {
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

    std::vector<fs::path> created_dirs;
    struct Replaced {
        fs::path target;
        fs::path backup;   // empty: the file is new
    };
    std::vector<Replaced> swapped;
    auto roll_back = [&] {
        for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
            if (it->backup.empty()) ::unlink(it->target.c_str());
            else ::rename(it->backup.c_str(), it->target.c_str());
        }
        for (auto it = created_dirs.rbegin(); it != created_dirs.rend(); ++it) ::rmdir(it->c_str());
    };

    std::vector<Replaced> plan;
    std::size_t n = 0;
    for (auto& item : items) {
        fs::path target = install_dir / item.rel;
        if (item.is_dir) {
            if (::mkdir(target.c_str(), 0755) == 0) created_dirs.push_back(target);
            else if (errno != EEXIST) {
                std::string why = sys_error("cannot create " + target.string());
                roll_back();
                return std::unexpected(why);
            }
            continue;
        }
        Replaced r{target, {}};
        if (fs::exists(fs::symlink_status(target, ec))) {
            // A hard link keeps the old file reachable, so the rename below replaces it in one step and a
            // failure can put it back.
            r.backup = backup_dir / std::to_string(n++);
            if (::link(target.c_str(), r.backup.c_str()) != 0) {
                std::string why = sys_error("cannot keep the old " + target.string());
                roll_back();
                return std::unexpected(why);
            }
        }
        plan.push_back(std::move(r));
    }
    std::size_t i = 0;
    for (auto& item : items) {
        if (item.is_dir) continue;
        const Replaced& r = plan[i++];
        fs::path staged = tree / item.rel;
        if (::rename(staged.c_str(), r.target.c_str()) != 0) {
            std::string why = sys_error("cannot move the new " + r.target.string() + " into place");
            roll_back();
            return std::unexpected(why);
        }
        swapped.push_back(r);
    }
    Fd dir(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace varlo::updater
