// Child processes on posix_spawn: three close-on-exec pipes, both output pipes read on the run time, each child
// the leader of a process group of its own, and every child reaped by its own process descriptor (or pid), never
// by waiting for any child: other libraries in the process watch children of their own.
// This file starts children (look-up, spawn, kill, the end of every child); sidecar_watch.cpp watches each one.
#include "sidecar_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// This C library's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace shell {

namespace {

using detail::errno_text;
using detail::kStdoutPipeSize;
using detail::SidecarProcess;

// Moves a descriptor above the standard ones: dup2 onto 0, 1 or 2 in the child would otherwise be a no-op that
// leaves the close-on-exec flag in place.
int lift_above_std(int fd) {
    if (fd > 2) return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return lifted;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { close_both(); }
    void close_both() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
        read = write = -1;
    }
    int release_read() { return std::exchange(read, -1); }
    int release_write() { return std::exchange(write, -1); }
};

std::expected<void, std::string> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("cannot create a pipe: " + errno_text(errno));
    pipe.read = lift_above_std(fds[0]);
    pipe.write = lift_above_std(fds[1]);
    if (pipe.read < 0 || pipe.write < 0) return std::unexpected("cannot create a pipe: " + errno_text(errno));
    return {};
}

// Sends `signal` to the child's process group and to the child itself, in case it has left its group; 0 when
// either went out, else the child's error. Under the record's mutex, before the reap: until then the child's pid
// is ours, even once the child has ended, and so is its group's id, so the signal reaches nothing else.
int signal_child_and_group(SidecarProcess& process, int signal) {
    int group_error = ::killpg(process.pid, signal) == 0 ? 0 : errno;
    int child_error =
        (process.pidfd >= 0 ? ::pidfd_send_signal(process.pidfd, signal, nullptr, 0) : ::kill(process.pid, signal)) == 0
        ? 0
        : errno;
    return group_error != 0 && child_error != 0 ? child_error : 0;
}

// The environment of the child: the inherited one with `pairs` set on top (a pair replaces an inherited
// variable of the same name).
struct Environment {
    std::vector<std::string> added;
    std::vector<char*> pointers;
};

void build_environment(const std::vector<std::pair<std::string, std::string>>& pairs, Environment& env) {
    for (const auto& [name, value] : pairs) env.added.push_back(name + "=" + value);
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added_name, value] : pairs) replaced = replaced || added_name == name;
        if (!replaced) env.pointers.push_back(*entry);
    }
    for (auto& entry : env.added) env.pointers.push_back(entry.data());
    env.pointers.push_back(nullptr);
}

}  // namespace

// --- the service ---------------------------------------------------------------------------------------------

std::expected<std::filesystem::path, std::string> own_executable_folder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find the application's own executable: " + error.message());
    return exe.parent_path();
}

namespace {
void ignore_sigpipe() {
    // A write to a pipe whose reader has gone must fail with EPIPE, not end the application. Children get the
    // default action back at spawn.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        ::signal(SIGPIPE, SIG_IGN);
    }
}
}  // namespace

SidecarService::SidecarService(asio::any_io_executor executor)
    : executor_(std::move(executor)), reap_mode_(ReapMode::process_descriptor) {
    ignore_sigpipe();
    if (auto folder = own_executable_folder()) {
        folder_ = std::move(*folder);
    } else {
        folder_error_ = std::move(folder.error());
    }
}

SidecarService::SidecarService(asio::any_io_executor executor, std::filesystem::path folder, ReapMode reap_mode)
    : executor_(std::move(executor)), folder_(std::move(folder)), reap_mode_(reap_mode) {
    ignore_sigpipe();
}

std::expected<SidecarCommand, std::string> SidecarService::sidecar(std::string_view name) const {
    if (!folder_error_.empty()) return std::unexpected(folder_error_);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::unexpected("not a plain executable name: " + std::string(name));
    }
    std::filesystem::path program = folder_ / std::string(name);
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        return std::unexpected("no executable at " + program.string() + ": " + errno_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(program.string() + " is not a regular file");
    if (::access(program.c_str(), X_OK) != 0) {
        return std::unexpected(program.string() + " is not executable: " + errno_text(errno));
    }
    SidecarCommand command;
    command.program = std::move(program);
    return command;
}

std::expected<SidecarSpawn, std::string> SidecarService::spawn(SidecarCommand command) {
    Pipe input, output, error;
    for (Pipe* pipe : {&input, &output, &error}) {
        if (auto opened = open_pipe(*pipe); !opened) return std::unexpected(opened.error());
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);
    // Descriptors that some library opened without close-on-exec stay out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, defaults;
    sigemptyset(&no_signals);
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);  // the run time's own are refused
    }
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child leads a process group of its own, which the processes it starts join: a kill reaches them too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string program = command.program.string();
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(program.data());
    for (auto& arg : command.args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Environment env;
    char** envp = environ;
    if (!command.envs.empty()) {
        build_environment(command.envs, env);
        envp = env.pointers.data();
    }

    pid_t pid = -1;
    int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The child's ends belong to the child alone; keeping them open here would keep the pipes from ending.
    ::close(input.release_read());
    ::close(output.release_write());
    ::close(error.release_write());
    if (result != 0) return std::unexpected("cannot start " + program + ": " + errno_text(result));

    int pidfd = -1;
    if (reap_mode_ == ReapMode::process_descriptor) {
        pidfd = ::pidfd_open(pid, 0);
        if (pidfd >= 0) pidfd = lift_above_std(pidfd);
    }
    // Reads never block: each takes what a pipe holds once the pipe is readable.
    for (int fd : {output.read, error.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(output.read, F_SETPIPE_SZ, kStdoutPipeSize);  // a refusal (the user's pipe memory) keeps the default
    bool registered = false;
    auto process =
        SidecarProcess::create(executor_, pid, pidfd, output.release_read(), error.release_read(), registered);
    // A child started while the application ends its children would outlive it: it ends at once (the service
    // still reaps it).
    if (!registered) {
        std::lock_guard lock(process->mutex);
        process->abandoned = true;
        signal_child_and_group(*process, SIGKILL);
    }
    asio::dispatch(process->strand, [process, mode = reap_mode_] { process->start(mode); });
    if (!registered) return std::unexpected("cannot start " + program + ": the application is ending");

    return SidecarSpawn{SidecarEvents(process), SidecarChild(process, input.release_write())};
}

std::expected<void, std::string> SidecarService::kill(SidecarChild child) {
    child.close_stdin();
    auto& process = child.process_;
    if (!process) return std::unexpected("no process to kill");
    std::lock_guard lock(process->mutex);
    if (process->reaped) return std::unexpected("the process has already ended");
    if (int error = signal_child_and_group(*process, SIGKILL); error != 0)
        return std::unexpected("cannot kill the process: " + errno_text(error));
    return {};
}

void SidecarService::end_children(std::chrono::milliseconds grace) {
    auto& registry = asio::use_service<detail::PendingWaits>(asio::query(executor_, asio::execution::context));
    std::vector<std::shared_ptr<SidecarProcess>> ending;
    for (auto& process : registry.close()) {
        std::lock_guard lock(process->mutex);
        if (process->reaped) continue;
        process->hold_reap = true;
        signal_child_and_group(*process, SIGTERM);
        ending.push_back(std::move(process));
    }
    if (ending.empty()) return;
    // The reap is held, so each child is still there to be asked, ended or not.
    auto has_ended = [](const SidecarProcess& process) {
        siginfo_t info{};
        int result;
        do result = ::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOWAIT | WNOHANG);
        while (result < 0 && errno == EINTR);
        return result < 0 || info.si_pid != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(ending.begin(), ending.end(), [&](const auto& p) { return has_ended(*p); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& process : ending) {
        bool held;
        {
            std::lock_guard lock(process->mutex);
            // What the child left in its group (a helper that outlived it or took no notice) ends with it.
            signal_child_and_group(*process, SIGKILL);
            process->hold_reap = false;
            held = std::exchange(process->reap_held, false);
        }
        if (held) asio::post(process->strand, [process] { process->end_if_done(); });
    }
}

}  // namespace shell
