// Test support: a scratch folder per test (HOME and the XDG folders inside it), a fake engine placed there under
// the name `varlo`, and checks on the process's descriptors and children.
#pragma once

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "varlo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (const char* sub : {"home", "data", "config", "cache"}) fs::create_directories(root_ / sub);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& root() const { return root_; }
    fs::path path(const std::string& name) const { return root_ / name; }

#ifdef VARLO_FAKE_ENGINE
    // Places `varlo` in the scratch folder: a script that runs the fake engine in `mode` with `params`, then
    // the engine arguments it was given. Only tests built with the fake engine have it.
    void engine(const std::string& mode, const std::vector<std::string>& params = {}) const {
        std::string script = "#!/bin/sh\nexec " + quote(VARLO_FAKE_ENGINE) + " " + quote(mode);
        for (const auto& p : params) script += " " + quote(p);
        script += " -- \"$@\"\n";
        write_file("varlo", script);
        fs::permissions(root_ / "varlo", fs::perms::owner_all);
    }
#endif

    void write_file(const std::string& name, const std::string& content) const {
        std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::string quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    fs::path root_;
};

inline std::size_t open_descriptors() {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
    return count;
}

// True once this process has no child at all, running or unreaped, within `limit`.
inline bool no_children_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        int result = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno == ECHILD) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Makes this process the reaper of its descendants' orphans: a process that a fake engine leaves behind becomes
// a child of the test once the engine is gone, so that the child checks see it and the test can reap it.
inline void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// True once the adopted process `pid` has ended, within `limit`; it is reaped. A process still running then is
// killed and reaped all the same (the answer is false): nothing outlives the test.
inline bool adopted_ended_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == pid) return true;
        if (result < 0 && errno == ECHILD && ::kill(pid, 0) != 0) return true;   // not adopted, and gone
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

// Waits until `predicate` holds, up to `limit`.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
