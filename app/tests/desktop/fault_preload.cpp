// Preloaded into varlo-desktop by a GUI test, to play a fault of the program's own on its main thread: every
// 50 ms of the main loop it writes down, in "<VARLO_TEST_FAULT_DIR>/segv-handler", which file the handler of
// SIGSEGV in place comes from, and once a file named "fault" appears there it writes through a null pointer.
// Nothing else is touched; the processes that inherit it from varlo-desktop (WebKit's, the engine) ignore it.
#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char dir[4096];
char last_owner[4096];

void write_owner(const char* owner) {
    char tmp[4200], path[4200];
    std::snprintf(tmp, sizeof tmp, "%s/segv-handler.tmp", dir);
    std::snprintf(path, sizeof path, "%s/segv-handler", dir);
    if (FILE* f = std::fopen(tmp, "w")) {
        std::fputs(owner, f);
        std::fclose(f);
        std::rename(tmp, path);
    }
}

gboolean look(gpointer) {
    struct sigaction now{};
    sigaction(SIGSEGV, nullptr, &now);
    void* handler = (now.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(now.sa_sigaction)
                                                : reinterpret_cast<void*>(now.sa_handler);
    Dl_info info{};
    const char* owner = handler && dladdr(handler, &info) && info.dli_fname ? info.dli_fname : "none";
    if (std::strcmp(owner, last_owner) != 0) {
        std::snprintf(last_owner, sizeof last_owner, "%s", owner);
        write_owner(owner);
    }
    char fault[4200];
    std::snprintf(fault, sizeof fault, "%s/fault", dir);
    if (::access(fault, F_OK) == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    return G_SOURCE_CONTINUE;
}

[[gnu::constructor]] void start() {
    const char* d = std::getenv("VARLO_TEST_FAULT_DIR");
    if (!d || std::strcmp(program_invocation_short_name, "varlo-desktop") != 0) return;
    std::snprintf(dir, sizeof dir, "%s", d);
    g_timeout_add(50, look, nullptr);
}

}  // namespace
