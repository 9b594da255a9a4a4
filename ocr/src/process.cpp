// Re-start of the process with OpenMP limited to one thread.
#include "ocr/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace ocr {
namespace {

// The whole of /proc/self/cmdline; none when it cannot be read. The descriptor is closed before the program
// starts again, and would be closed by the start itself, so the new image inherits nothing of it.
bool read_command_line(std::string& out) {
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

void exec_with_one_thread(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    // /proc/self/exe is this very program, whatever name or relative path it was started by.
    execv("/proc/self/exe", argv.data());
}

}  // namespace

bool recognition_threads_settled() {
    // An empty value is no limit to OpenMP either.
    const char* current = std::getenv("OMP_THREAD_LIMIT");
    return current && *current;
}

void restart_with_one_recognition_thread(const std::string& program, std::span<const std::string> args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    exec_with_one_thread(argv);
}

void limit_recognition_threads() {
    if (recognition_threads_settled()) return;
    std::string cmdline;
    if (!read_command_line(cmdline)) return;
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    exec_with_one_thread(args);
}

}  // namespace ocr
