// Fatal signals: a minimal report written with async-signal-safe calls only, and reading it back on the next
// start.
#pragma once

#include <filesystem>
#include <optional>

namespace shell::plugins::crash_report {

// Installs handlers for SIGSEGV, SIGABRT, SIGBUS, SIGILL and SIGFPE on an alternate stack. Each writes
// "<dir>/<seconds>-<pid>.crash" and lets the signal end the process as it would have.
bool install_fatal_handlers(const std::filesystem::path& dir);

struct CrashRecord {
    int signal = 0;
    long long time = 0;   // seconds since the epoch
};
std::optional<CrashRecord> read_crash_file(const std::filesystem::path& file);
const char* signal_name(int signal);

}  // namespace shell::plugins::crash_report
