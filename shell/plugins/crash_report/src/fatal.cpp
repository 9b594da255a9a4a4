// The fatal-signal handler. Everything the handler needs is prepared before it is installed; inside it only
// open, write, close, clock_gettime, getpid, sigaction, sigprocmask, raise and _exit are called.
#include "fatal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

namespace shell::plugins::crash_report {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
char crash_dir[4096];
std::size_t crash_dir_len = 0;
alignas(16) char alt_stack[64 * 1024];

// Appends the decimal digits of `v` to `out` at `pos`.
std::size_t put_number(char* out, std::size_t pos, long long v) {
    char digits[24];
    std::size_t n = 0;
    if (v < 0) v = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) out[pos++] = digits[--n];
    return pos;
}

std::size_t put_text(char* out, std::size_t pos, const char* s) {
    while (*s) out[pos++] = *s++;
    return pos;
}

// Ends the process by `sig` as if nothing had caught it: the default action, restored explicitly (a handler
// installed after ours keeps its own disposition whatever flags ours had), and the signal let through at once,
// so that nothing which called this handler can catch it again once the handler returns.
void die_by_default(int sig) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);   // only if the signal could not end the process
}

std::atomic<bool> entered{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_fatal(int sig) {
    // A second entry, on this thread or another, goes straight to the default action: the report is written
    // once. JavaScriptCore installs its own handler after ours and calls ours for what it does not take itself;
    // re-raising into it would enter this handler again and again.
    if (entered.exchange(true)) die_by_default(sig);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char path[4096 + 64];
    std::memcpy(path, crash_dir, crash_dir_len);
    std::size_t p = crash_dir_len;
    path[p++] = '/';
    p = put_number(path, p, now.tv_sec);
    path[p++] = '-';
    p = put_number(path, p, getpid());
    p = put_text(path, p, ".crash");
    path[p] = '\0';
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char body[96];
        std::size_t b = put_text(body, 0, "signal=");
        b = put_number(body, b, sig);
        b = put_text(body, b, "\ntime=");
        b = put_number(body, b, now.tv_sec);
        body[b++] = '\n';
        ssize_t ignored = write(fd, body, b);
        (void)ignored;
        close(fd);
    }
    die_by_default(sig);
}

bool install_on(int sig) {
    struct sigaction sa{};
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool install_fatal_handlers(const std::filesystem::path& dir) {
    std::string d = dir.string();
    if (d.empty() || d.size() >= sizeof crash_dir) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    std::memcpy(crash_dir, d.data(), d.size());
    crash_dir_len = d.size();
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    bool ok = true;
    for (int s : fatal_signals) ok = install_on(s) && ok;
    return ok;
}

std::optional<CrashRecord> read_crash_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    CrashRecord r;
    std::string line;
    bool have_signal = false;
    while (std::getline(in, line)) {
        try {
            if (line.starts_with("signal=")) {
                r.signal = std::stoi(line.substr(7));
                have_signal = true;
            } else if (line.starts_with("time=")) {
                r.time = std::stoll(line.substr(5));
            }
        } catch (...) {
            return std::nullopt;
        }
    }
    if (!have_signal) return std::nullopt;
    return r;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
    }
}

}  // namespace shell::plugins::crash_report
