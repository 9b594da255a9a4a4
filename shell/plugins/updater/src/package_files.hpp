// The file-system pieces that the unpacking, the staging folder, the swap and its recovery share: descriptors that
// close themselves, folders opened without following links, the checks of who may write to a file, the paths of
// a package's entries, and the names of the staging folders. Private to the updater.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::updater::detail {

// The name of the swap journal in a staging folder.
inline constexpr const char* journal_name = "journal";

// The pattern of the staging folders beside `install_dir`: ".<name>-update-" and six characters.
std::filesystem::path normal_dir(const std::filesystem::path& install_dir);
std::string staging_prefix(const std::filesystem::path& dir);

// An open descriptor, closed when it goes.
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

// `what`, a colon and the text of errno.
std::string sys_error(const std::string& what);

// The folder `name` in the open folder `at`, not followed when it is a link.
Fd open_dir_at(int at, const char* name);

// No other user may write to it: neither others nor a group with anyone else in it.
bool no_one_else_writes(const struct stat& st);

// Made by this user and changeable by no one else.
bool own_and_private(const struct stat& st);

// "owner <uid>, mode <octal>", for the messages.
std::string owner_and_mode(const struct stat& st);

// Removes everything inside the open folder `dir`, never following a link: a link inside goes, not what it names.
bool remove_contents(int dir);

// The entry's path as components; fails on an absolute path or "..". "." and empty components are dropped.
std::expected<std::vector<std::string>, std::string> components_of(std::string_view path);

// A link at `link_dir` (components of its folder) pointing to `target` must stay inside the package. ".." may
// only lead the target: the folders above the link are real folders, but a ".." after a name would climb from
// wherever that name leads if it is itself a link ("d" -> "." makes "d/.." the folder above the package).
bool link_stays_inside(const std::vector<std::string>& link_dir, std::string_view target);

}  // namespace shell::plugins::updater::detail
