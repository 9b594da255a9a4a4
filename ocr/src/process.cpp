// Re-start of the process with OpenMP limited to one thread.
#include "ocr/process.hpp"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace ocr {

void limit_recognition_threads(char** argv) {
    const char* current = std::getenv("OMP_THREAD_LIMIT");
    if (current && std::strcmp(current, "1") == 0) return;
    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    static char* no_arguments[] = {nullptr};
    // /proc/self/exe is this very program, whatever name or relative path it was started by.
    execv("/proc/self/exe", argv && argv[0] ? argv : no_arguments);
}

}  // namespace ocr
