// Test support: a scratch folder per test (HOME inside it, with the XDG folders where the desktop puts them by
// default), a fake engine placed there under the name `varlo`, and checks on the process's descriptors and
// children. The one scratch folder of the tests: every component's tests that need a home use it.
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
        // The folder's canonical name, so that expected paths compare with resolved ones.
        root_ = fs::canonical(pattern);
        for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"},
                                {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_CACHE_HOME", "home/.cache"}}) {
            fs::create_directories(root_ / sub);
            ::setenv(var, (root_ / sub).c_str(), 1);
        }
    }
    ~Scratch() {
        // A test may have taken the permissions away to make a folder unreadable.
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& root() const { return root_; }
    fs::path path(const std::string& name) const { return root_ / name; }
    // The user's data folder ($XDG_DATA_HOME).
    fs::path data() const { return root_ / "home/.local/share"; }

#ifdef VARLO_FAKE_ENGINE
    // Places `varlo` in the scratch folder: a script that runs the fake engine in `mode` with `params`, then
    // the engine arguments it was given. Only tests built with the fake engine have it.
    void engine(const std::string& mode, const std::vector<std::string>& params = {}) const {
        std::string script = "#!/bin/sh\nexec " + quote(VARLO_FAKE_ENGINE) + " " + quote(mode);
        for (const auto& p : params) script += " " + quote(p);
        script += " -- \"$@\"\n";
        write("varlo", script);
        fs::permissions(root_ / "varlo", fs::perms::owner_all);
    }
#endif

    // Writes `text` to `rel` below the folder (or to an absolute path), making the folders on the way.
    fs::path write(const fs::path& rel, const std::string& text) const {
        auto p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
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
