// Child processes on posix_spawn: three close-on-exec pipes, both output pipes read on the run time, and every
// child reaped by its own process descriptor (or pid), never by waiting for any child: other libraries in the
// process watch children of their own.
#include "shell/sidecar.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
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

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>

extern char** environ;

namespace shell {

namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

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

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to cut a line that reached `bound` bytes: the last place at or before the bound where a character may
// begin, so that no character is split across two chunks.
std::size_t cut_point(std::string_view line, std::size_t bound) {
    for (std::size_t back = 0; back < 4; ++back) {
        if (!is_continuation(line[bound - back])) return bound - back;
    }
    // Four continuation bytes in a row: none of them belongs to a character that started before the bound.
    return bound;
}

}  // namespace

namespace detail {

// What the readers, the reaper, the event stream and the child's handle share about one child.
struct SidecarProcess {
    SidecarProcess(asio::any_io_executor executor, pid_t child_pid, int child_pidfd)
        : pid(child_pid), pidfd(child_pidfd), wake(executor, 1) {
        if (child_pidfd >= 0) pidfd_watch.emplace(executor, child_pidfd);
    }

    // Adds events for the reader; once the stream was abandoned they are dropped.
    void push(std::vector<SidecarEvent>& events) {
        if (events.empty()) return;
        {
            std::lock_guard lock(mutex);
            if (!abandoned) {
                for (auto& event : events) queue.push_back(std::move(event));
            }
        }
        events.clear();
        wake.try_send(asio::error_code{}, 0);
    }
    void push(SidecarEvent event) {
        std::vector<SidecarEvent> one;
        one.push_back(std::move(event));
        push(one);
    }
    void source_done() {
        {
            std::lock_guard lock(mutex);
            --open_sources;
        }
        wake.try_send(asio::error_code{}, 0);
    }

    const pid_t pid;
    // Kept open for the life of this object, so that a kill after the reap finds no process instead of a
    // newcomer with the same pid.
    const int pidfd;
    std::optional<asio::posix::stream_descriptor> pidfd_watch;   // owns pidfd

    std::mutex mutex;
    std::deque<SidecarEvent> queue;
    int open_sources = 3;   // standard output, standard error, the wait for the process
    bool abandoned = false;
    bool reaped = false;    // only for the waiting-thread mode, where kill goes by pid

    // Tells the reader that the queue or the count of open sources has changed.
    // (The int carries nothing; a signature of the error code alone does not build with this Asio.)
    asio::experimental::concurrent_channel<void(asio::error_code, int)> wake;
};

}  // namespace detail

namespace {

using detail::SidecarProcess;
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// Splits what a pipe delivers into chunks that end at a line feed or a carriage return.
class ChunkSplitter {
public:
    explicit ChunkSplitter(bool is_stderr) : is_stderr_(is_stderr) {}

    void feed(std::string_view data, std::vector<SidecarEvent>& out) {
        while (!data.empty()) {
            const char* begin = data.data();
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', data.size()));
            std::size_t limit = lf ? static_cast<std::size_t>(lf - begin) : data.size();
            const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', limit));
            const char* end = cr ? cr : lf;
            if (end == nullptr) {
                pending_.append(data);
                while (pending_.size() > kSidecarChunkBound) {
                    std::size_t cut = cut_point(pending_, kSidecarChunkBound);
                    emit(pending_.substr(0, cut), out);
                    pending_.erase(0, cut);
                }
                return;
            }
            std::size_t length = static_cast<std::size_t>(end - begin) + 1;
            if (pending_.empty()) {
                emit(std::string(begin, length), out);
            } else {
                pending_.append(begin, length);
                emit(std::move(pending_), out);
                pending_.clear();
            }
            data.remove_prefix(length);
        }
    }

    void finish(std::vector<SidecarEvent>& out) {
        if (!pending_.empty()) emit(std::move(pending_), out);
        pending_.clear();
    }

private:
    void emit(std::string bytes, std::vector<SidecarEvent>& out) const {
        if (is_stderr_) {
            out.emplace_back(SidecarStderr{std::move(bytes)});
        } else {
            out.emplace_back(SidecarStdout{std::move(bytes)});
        }
    }

    bool is_stderr_;
    std::string pending_;
};

Task<void> read_output(std::shared_ptr<SidecarProcess> process, asio::posix::stream_descriptor pipe,
                       bool is_stderr) {
    ChunkSplitter splitter(is_stderr);
    std::vector<char> buffer(64 * 1024);
    std::vector<SidecarEvent> events;
    for (;;) {
        auto [error, count] = co_await pipe.async_read_some(asio::buffer(buffer), as_tuple_awaitable);
        if (count > 0) {
            splitter.feed(std::string_view(buffer.data(), count), events);
            process->push(events);
        }
        if (error == asio::error::eof) break;
        if (error) {
            process->push(SidecarError{std::string("failed to read the standard ") +
                                       (is_stderr ? "error" : "output") + ": " + error.message()});
            break;
        }
    }
    splitter.finish(events);
    process->push(events);
    pipe.close();
    process->source_done();
}

SidecarEvent termination_of(int status) {
    SidecarTerminated ended;
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

// Reaps a child that has ended (or blocks until it does), by its own pid.
SidecarEvent reap_now(SidecarProcess& process, bool mark_reaped) {
    int status = 0;
    pid_t result;
    if (mark_reaped) {
        std::lock_guard lock(process.mutex);
        do result = ::waitpid(process.pid, &status, 0);
        while (result < 0 && errno == EINTR);
        process.reaped = true;
    } else {
        do result = ::waitpid(process.pid, &status, 0);
        while (result < 0 && errno == EINTR);
    }
    if (result != process.pid) return SidecarError{"failed to wait for the process: " + errno_text(errno)};
    return termination_of(status);
}

void reap_on_thread(std::shared_ptr<SidecarProcess> process) {
    std::thread([process] {
        // Wait without reaping first: the kill of the other mode goes by pid, which must stay ours until the
        // reap, and the reap happens under the lock that kill takes.
        siginfo_t info{};
        int result;
        do result = ::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
        while (result < 0 && errno == EINTR);
        process->push(reap_now(*process, true));
        process->source_done();
    }).detach();
}

Task<void> reap_on_runtime(std::shared_ptr<SidecarProcess> process) {
    auto [error] = co_await process->pidfd_watch->async_wait(asio::posix::stream_descriptor::wait_read,
                                                            as_tuple_awaitable);
    if (error) {
        // The descriptor could not be watched; a thread waits for this child instead.
        reap_on_thread(std::move(process));
        co_return;
    }
    // The descriptor is readable once the child has ended: this wait returns at once.
    process->push(reap_now(*process, false));
    process->source_done();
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

// --- the event stream --------------------------------------------------------------------------------------

SidecarEvents::SidecarEvents(std::shared_ptr<detail::SidecarProcess> process) : process_(std::move(process)) {}
SidecarEvents::SidecarEvents(SidecarEvents&&) noexcept = default;
SidecarEvents& SidecarEvents::operator=(SidecarEvents&& other) noexcept {
    if (this != &other) {
        SidecarEvents dropped(std::move(*this));
        process_ = std::move(other.process_);
        taken_ = std::move(other.taken_);
    }
    return *this;
}

SidecarEvents::~SidecarEvents() {
    if (!process_) return;
    std::lock_guard lock(process_->mutex);
    process_->abandoned = true;
    process_->queue.clear();
}

Task<std::optional<SidecarEvent>> SidecarEvents::next() {
    for (;;) {
        if (!taken_.empty()) {
            std::optional<SidecarEvent> event(std::move(taken_.front()));
            taken_.pop_front();
            co_return event;
        }
        {
            std::lock_guard lock(process_->mutex);
            if (!process_->queue.empty()) {
                taken_.swap(process_->queue);
                continue;
            }
            if (process_->open_sources == 0) co_return std::nullopt;
        }
        auto [error, unused] = co_await process_->wake.async_receive(as_tuple_awaitable);
        (void)unused;
        if (error) co_return std::nullopt;
    }
}

// --- the child's handle --------------------------------------------------------------------------------------

SidecarChild::SidecarChild(std::shared_ptr<detail::SidecarProcess> process, int stdin_fd)
    : process_(std::move(process)), stdin_fd_(stdin_fd) {}
SidecarChild::SidecarChild(SidecarChild&& other) noexcept
    : process_(std::move(other.process_)), stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}
SidecarChild& SidecarChild::operator=(SidecarChild&& other) noexcept {
    if (this != &other) {
        close_stdin();
        process_ = std::move(other.process_);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    }
    return *this;
}
SidecarChild::~SidecarChild() { close_stdin(); }

void SidecarChild::close_stdin() noexcept {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

int SidecarChild::pid() const noexcept { return process_ ? process_->pid : -1; }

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
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);   // the run time's own are refused
    }
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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
    auto process = std::make_shared<SidecarProcess>(executor_, pid, pidfd);

    asio::posix::stream_descriptor out_pipe(executor_, output.release_read());
    asio::posix::stream_descriptor err_pipe(executor_, error.release_read());
    asio::co_spawn(executor_, read_output(process, std::move(out_pipe), false), asio::detached);
    asio::co_spawn(executor_, read_output(process, std::move(err_pipe), true), asio::detached);
    if (pidfd >= 0) {
        asio::co_spawn(executor_, reap_on_runtime(process), asio::detached);
    } else {
        reap_on_thread(process);
    }

    return SidecarSpawn{SidecarEvents(process), SidecarChild(process, input.release_write())};
}

std::expected<void, std::string> SidecarService::kill(SidecarChild child) {
    child.close_stdin();
    auto& process = child.process_;
    if (!process) return std::unexpected("no process to kill");
    int result;
    if (process->pidfd >= 0) {
        result = ::pidfd_send_signal(process->pidfd, SIGKILL, nullptr, 0);
    } else {
        std::lock_guard lock(process->mutex);
        if (process->reaped) return std::unexpected("the process has already ended");
        result = ::kill(process->pid, SIGKILL);
    }
    if (result != 0) return std::unexpected("cannot kill the process: " + errno_text(errno));
    return {};
}

}  // namespace shell
