// Opening a file under a path scope so that what is read is what the scope allowed: the check is made again on
// the opened descriptor, which no later change of the path can move.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/scope.hpp"

namespace shell::scope {

std::expected<std::string, int> descriptor_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) == buf.size()) return std::unexpected(ENAMETOOLONG);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::expected<ScopedFd, OpenFailure> open_in_scope(const PathScope& scope, const std::string& canonical_path) {
    if (!scope.allows(canonical_path)) return std::unexpected(OpenFailure{OpenFailure::Kind::outside, EACCES});
    // A folder on the way may have been swapped for a link since the path was made canonical: the open follows
    // it, so only the name of the opened file says where it really is. The last component is never followed,
    // and a FIFO does not hold the open until a writer comes.
    ScopedFd fd(::open(canonical_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(OpenFailure{OpenFailure::Kind::open_failed, errno});
    auto named = descriptor_path(fd.get());
    if (!named) return std::unexpected(OpenFailure{OpenFailure::Kind::unnamed, named.error()});
    if (!scope.allows(*named)) return std::unexpected(OpenFailure{OpenFailure::Kind::outside, EACCES});
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

ScopedFd::~ScopedFd() { reset(); }

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void ScopedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace shell::scope
