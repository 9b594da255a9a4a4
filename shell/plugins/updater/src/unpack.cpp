// Unpacking an update package with libarchive into folders opened without following links.
#include "shell/plugins/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "package_files.hpp"

namespace shell::plugins::updater {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Lets unique_ptr free the libarchive reader with archive_read_free on every return path of
// extract_package, including each early refusal.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Opens (creating as needed) the folder made of the first `count` components under `root`, never following a
// link, so an earlier entry that is a link cannot redirect a later one.
std::expected<Fd, std::string> open_parent(int root, const std::vector<std::string>& parts, std::size_t count) {
    // Works on a duplicate of root, so moving `dir` forward closes only descriptors this function
    // opened and never the caller's root; F_DUPFD_CLOEXEC keeps the duplicate out of exec'd
    // children.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(sys_error("cannot open the staging folder"));
    // With count 0 the loop is skipped and the duplicate of root is returned; with parts
    // {"a","b","f"} and count 2 it creates or opens root/a and then a/b, and returns b.
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        // EEXIST is accepted so that a folder made by an earlier entry, or implied by one, is
        // reused; whether the existing name really is a folder is decided by the openat below.
        if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST)
            return std::unexpected(sys_error("cannot create " + parts[i]));
        // O_DIRECTORY with O_NOFOLLOW makes openat fail when this component is a link or a plain
        // file, so a path can only descend through real folders.
        Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected("entry reaches through a link or a file: " + parts[i]);
        // The move-assignment closes the previous level's descriptor, so at most two descriptors
        // are open at once.
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

// Reads the headers in archive order and places each entry under dest through open_parent, so no
// path is ever resolved through a link; folders, inner links and regular files are made, and
// anything else is refused. Content problems come back prefixed by refuse, while I/O failures and
// a damaged archive come back without that prefix. The first failure ends the run and leaves
// whatever was already written under dest.
std::expected<void, std::string> extract_package(const fs::path& archive_path, const fs::path& dest,
                                                 const ExtractLimits& limits) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected("out of memory");
    // Only the gzip filter and the tar format are enabled, so a package is either plain tar or
    // gzip-compressed tar; the tests unpack both.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // 1 << 16 is the read block size of 65536 bytes.
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(std::string("cannot read the package: ") + archive_error_string(a.get()));
    // Every later path is resolved relative to this descriptor; O_NOFOLLOW refuses a dest that is
    // itself a link.
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(sys_error("cannot open " + dest.string()));

    auto refuse = [](const std::string& why) { return std::unexpected("the package is refused: " + why); };
    // total sums the declared sizes of regular files only; entries counts every header, including
    // skipped root entries, folders and links.
    std::uint64_t total = 0, entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK)
            return std::unexpected(std::string("the package is damaged: ") + archive_error_string(a.get()));
        // Pre-increment: with max_entries 3 the fourth header is refused.
        if (++entries > limits.max_entries) return refuse("too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        // A missing pathname is passed to components_of as an empty name, which then judges it
        // like any other.
        auto parts = components_of(raw_name ? raw_name : "");
        if (!parts) return refuse(parts.error());
        if (parts->empty()) continue;  // the archive's own root folder
        // Hard links are refused whatever they point at, before any folder is created for them.
        if (archive_entry_hardlink(entry)) return refuse("hard link " + std::string(raw_name));

        // The parent chain is created as needed, so an entry may come before the entry of its own
        // folder.
        auto parent = open_parent(root.get(), *parts, parts->size() - 1);
        if (!parent) return refuse(parent.error());
        const std::string& name = parts->back();
        mode_t type = archive_entry_filetype(entry);
        // Masking with 0755 drops the set-id, sticky and group or other write bits: 04755 becomes
        // 0755, 0666 becomes 0644.
        mode_t perm = archive_entry_perm(entry) & 0755;

        // A folder entry always gets 0755 (subject to the umask) whatever mode it declares; EEXIST
        // lets a repeated or implied folder through, and the fstatat then checks what really
        // stands there.
        if (type == AE_IFDIR) {
            if (::mkdirat(parent->get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(sys_error("cannot create " + std::string(raw_name)));
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW makes a link or file already at the name fail S_ISDIR, so a
            // folder entry cannot be laid over it.
            if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return refuse("folder over another entry: " + std::string(raw_name));
            continue;
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // The link target is judged relative to the folder holding the link: for "a/up" the
            // folder is {"a"}, and a target of "../x" must still resolve inside the package.
            std::vector<std::string> dir(parts->begin(), parts->end() - 1);
            if (!target || !link_stays_inside(dir, target))
                return refuse("link leaving the package: " + std::string(raw_name));
            // symlinkat fails when the name already exists, so a link cannot replace an earlier
            // entry.
            if (::symlinkat(target, parent->get(), name.c_str()) != 0)
                return refuse(sys_error("cannot create link " + std::string(raw_name)));
            continue;
        }
        // Fifos, devices, sockets and any other type end here.
        if (type != AE_IFREG) return refuse("special file " + std::string(raw_name));
        // A sparse entry declares a size that its data does not carry: its holes would be written as a file far
        // larger than the archive. The declared size counts toward the limit before a byte is written.
        if (archive_entry_sparse_count(entry) > 0) return refuse("sparse file " + std::string(raw_name));
        // The size must be known before any data is read, because the limit check below runs
        // before the file is created.
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
            return refuse("file without a size " + std::string(raw_name));
        const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
        // Written as a subtraction so the sum cannot wrap; since total only grows when declared
        // fits, total never exceeds the limit and the subtraction stays in range. With a limit of
        // 4096 and total 0, a declared 10000 is refused.
        if (declared > limits.max_total_bytes - total) return refuse("unpacked size over the limit");
        total += declared;

        // O_EXCL: a second entry of the same name (or one over a link placed earlier) is refused.
        Fd out(
            ::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm | 0600));
        // The creation mode ORs in 0600 so the owner can write while the data goes in, whatever
        // mode the entry declares.
        if (!out) return refuse(sys_error("cannot create " + std::string(raw_name)));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // End of the data written so far; each block must start exactly here.
        la_int64_t written_to = 0;
        // The loop ends on ARCHIVE_EOF at the end of this entry's data, or on any other code,
        // which is judged after the loop.
        while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            // Contiguous data within the declared size, nothing else: no holes, no blocks past the end.
            if (offset != written_to || static_cast<std::uint64_t>(written_to) + size > declared)
                return refuse("data outside the declared size of " + std::string(raw_name));
            const char* p = static_cast<const char*>(block);
            size_t left = size;
            // write may write less than asked, so the rest is retried from where it stopped; EINTR
            // retries the same call.
            while (left > 0) {
                ssize_t n = ::write(out.get(), p, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(sys_error("cannot write " + std::string(raw_name)));
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            // Blocks at offset 0 of 4096 bytes and then at offset 4096 of 100 bytes leave
            // written_to at 4196, which must equal the declared size.
            written_to = offset + static_cast<la_int64_t>(size);
        }
        // Only ARCHIVE_EOF is a clean end; a warning or failure from libarchive is reported as
        // damage.
        if (rc != ARCHIVE_EOF)
            return std::unexpected(std::string("the package is damaged: ") + archive_error_string(a.get()));
        // Data that ends before the declared size is refused too, so the file on disk always has
        // exactly the size that was counted.
        if (static_cast<std::uint64_t>(written_to) != declared) return refuse("short data of " + std::string(raw_name));
        // fchmod does not apply the umask, so the final mode is exactly the masked mode plus owner
        // read, and it drops the temporary owner-write bit where perm lacked it; fsync flushes
        // each file before the next entry.
        if (::fchmod(out.get(), perm | 0400) != 0 || ::fsync(out.get()) != 0)
            return std::unexpected(sys_error("cannot finish " + std::string(raw_name)));
    }
    // An archive with no entries, or only root entries, succeeds with nothing written.
    return {};
}

}  // namespace shell::plugins::updater
