// Re-start of the process with OpenMP limited to one thread.
#include "ocr/process.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace ocr {

void limit_recognition_threads() {
    const char* current = std::getenv("OMP_THREAD_LIMIT");
    if (current && std::strcmp(current, "1") == 0) return;

    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return;
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    // /proc/self/exe is this very program, whatever name or relative path it was started by.
    execv("/proc/self/exe", argv.data());
}

}  // namespace ocr
