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

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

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

// The reader's pending wait for events. The handler resumes the reader on the reader's own executor; a producer
// on an I/O thread dispatches it, so that the reader usually goes on right there instead of waking another
// thread for every batch of events.
struct EventWaiter {
    virtual ~EventWaiter() = default;
    // `cancelled`: the wait ends for a cancellation, not for news. `post`: never run the reader inline.
    virtual void complete(bool cancelled, bool post) = 0;
};

template <class Handler>
struct EventWaiterFor final : EventWaiter {
    EventWaiterFor(Handler h, asio::any_io_executor fallback) : handler(std::move(h)), fallback(std::move(fallback)) {}
    void complete(bool cancelled, bool post) override {
        auto executor = asio::get_associated_executor(handler, fallback);
        auto resume = [h = std::move(handler), cancelled]() mutable {
            // The slot is cleared on the reader's executor, where cancellations are delivered too.
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(cancelled);
        };
        if (post) {
            asio::post(executor, std::move(resume));
        } else {
            asio::dispatch(executor, std::move(resume));
        }
    }
    Handler handler;
    asio::any_io_executor fallback;
};

struct SidecarProcess;

// Knows every child record of one run time. When the run time shuts down it drops the readers' pending waits,
// which the run time cannot see: a waiting reader's coroutine owns the record that owns its wait, and would
// otherwise outlive the run time.
class PendingWaits : public asio::execution_context::service {
public:
    using key_type = PendingWaits;
    static inline asio::execution_context::id id;

    explicit PendingWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

    void add(const std::shared_ptr<SidecarProcess>& process) {
        std::lock_guard lock(mutex_);
        std::erase_if(processes_, [](const auto& weak) { return weak.expired(); });
        processes_.push_back(process);
    }

    void shutdown() override;

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<SidecarProcess>> processes_;
};

// What the readers, the reaper, the event stream and the child's handle share about one child.
struct SidecarProcess : std::enable_shared_from_this<SidecarProcess> {
    SidecarProcess(asio::any_io_executor io, pid_t child_pid, int child_pidfd)
        : executor(io), pid(child_pid), pidfd(child_pidfd), deadline_timer(io) {
        if (child_pidfd >= 0) pidfd_watch.emplace(io, child_pidfd);
    }

    static std::shared_ptr<SidecarProcess> create(asio::any_io_executor io, pid_t child_pid, int child_pidfd) {
        auto process = std::make_shared<SidecarProcess>(io, child_pid, child_pidfd);
        asio::use_service<PendingWaits>(asio::query(io, asio::execution::context)).add(process);
        return process;
    }

    // Adds events for the reader; once the stream was abandoned they are dropped.
    void push(std::vector<SidecarEvent>& events) {
        if (events.empty()) return;
        std::unique_ptr<EventWaiter> ready;
        {
            std::lock_guard lock(mutex);
            if (!abandoned) {
                for (auto& event : events) queue.push_back(std::move(event));
            }
            ready = std::move(waiter);
        }
        events.clear();
        if (ready) ready->complete(false, false);
    }
    void push(SidecarEvent event) {
        std::vector<SidecarEvent> one;
        one.push_back(std::move(event));
        push(one);
    }
    void source_done() {
        std::unique_ptr<EventWaiter> ready;
        {
            std::lock_guard lock(mutex);
            --open_sources;
            ready = std::move(waiter);
        }
        if (ready) ready->complete(false, false);
    }
    void deadline_reached() {
        std::unique_ptr<EventWaiter> ready;
        {
            std::lock_guard lock(mutex);
            deadline_rang = true;
            ready = std::move(waiter);
        }
        if (ready) ready->complete(false, false);
    }

    // Waits until there are events, the sources have all ended, or the deadline has rung; completes with true
    // when the wait was cancelled instead.
    template <class Token>
    auto async_wait_for_news(Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            [self = shared_from_this()](auto handler) {
                using Handler = decltype(handler);
                auto slot = asio::get_associated_cancellation_slot(handler);
                std::unique_lock lock(self->mutex);
                bool news = !self->queue.empty() || self->open_sources == 0 || self->deadline_rang;
                auto pending = std::make_unique<EventWaiterFor<Handler>>(std::move(handler), self->executor);
                if (news) {
                    lock.unlock();
                    pending->complete(false, true);
                    return;
                }
                if (slot.is_connected()) {
                    std::weak_ptr<SidecarProcess> weak = self;
                    slot.assign([weak](asio::cancellation_type type) {
                        if (type == asio::cancellation_type::none) return;
                        auto process = weak.lock();
                        if (!process) return;
                        std::unique_ptr<EventWaiter> cancelled;
                        {
                            std::lock_guard inner(process->mutex);
                            cancelled = std::move(process->waiter);
                        }
                        // Posted: this runs inside the emission, which must not see its slot cleared.
                        if (cancelled) cancelled->complete(true, true);
                    });
                }
                self->waiter = std::move(pending);
            },
            token);
    }

    asio::any_io_executor executor;
    const pid_t pid;
    // The child's process descriptor (or -1), open until the reap; kill goes through it, so that a signal can
    // never reach a newcomer that got the same pid. Both change under the mutex.
    int pidfd;
    std::optional<asio::posix::stream_descriptor> pidfd_watch;   // owns pidfd

    std::mutex mutex;
    std::deque<SidecarEvent> queue;
    int open_sources = 3;   // standard output, standard error, the wait for the process
    bool abandoned = false;
    bool reaped = false;
    bool deadline_rang = false;
    std::unique_ptr<EventWaiter> waiter;
    // Rings the reader's deadline; only the reader's thread starts or cancels it.
    asio::steady_timer deadline_timer;
};

void PendingWaits::shutdown() {
    std::vector<std::weak_ptr<SidecarProcess>> processes;
    {
        std::lock_guard lock(mutex_);
        processes.swap(processes_);
    }
    for (auto& weak : processes) {
        auto process = weak.lock();
        if (!process) continue;
        std::unique_ptr<EventWaiter> dropped;
        {
            std::lock_guard lock(process->mutex);
            dropped = std::move(process->waiter);
        }
        // Destroying the wait destroys the reader's coroutine, without resuming it; its objects go with it.
        dropped.reset();
    }
}

}  // namespace detail

namespace {

using detail::SidecarProcess;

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

// Reads one output pipe to its end. Plain handlers rather than a coroutine: the first read is started right
// here, without a trip through the run time's queue.
class OutputReader : public std::enable_shared_from_this<OutputReader> {
public:
    OutputReader(std::shared_ptr<SidecarProcess> process, asio::posix::stream_descriptor pipe, bool is_stderr)
        : process_(std::move(process)), pipe_(std::move(pipe)), is_stderr_(is_stderr), splitter_(is_stderr),
          buffer_(64 * 1024) {}

    void start() { read_more(); }

private:
    void read_more() {
        pipe_.async_read_some(asio::buffer(buffer_),
                              [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                  self->on_read(error, count);
                              });
    }

    void on_read(const asio::error_code& error, std::size_t count) {
        if (count > 0) {
            splitter_.feed(std::string_view(buffer_.data(), count), events_);
            process_->push(events_);
        }
        if (!error) {
            read_more();
            return;
        }
        splitter_.finish(events_);
        process_->push(events_);
        if (error != asio::error::eof) {
            process_->push(SidecarError{std::string("failed to read the standard ") +
                                        (is_stderr_ ? "error" : "output") + ": " + error.message()});
        }
        asio::error_code ignored;
        pipe_.close(ignored);
        process_->source_done();
    }

    std::shared_ptr<SidecarProcess> process_;
    asio::posix::stream_descriptor pipe_;
    bool is_stderr_;
    ChunkSplitter splitter_;
    std::vector<char> buffer_;
    std::vector<SidecarEvent> events_;
};

SidecarEvent termination_of(int status) {
    SidecarTerminated ended;
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

// Reaps a child that has ended (or blocks until it does), by its own pid. Under the lock that kill takes: once
// the pid is no longer ours, kill must know. The process descriptor goes with the reap, so that nothing of the
// child stays open once its stream can end.
SidecarEvent reap_now(SidecarProcess& process) {
    int status = 0;
    pid_t result;
    {
        std::lock_guard lock(process.mutex);
        do result = ::waitpid(process.pid, &status, 0);
        while (result < 0 && errno == EINTR);
        process.reaped = true;
        process.pidfd = -1;
        process.pidfd_watch.reset();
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
        process->push(reap_now(*process));
        process->source_done();
    }).detach();
}

void reap_on_runtime(std::shared_ptr<SidecarProcess> process) {
    auto& watch = *process->pidfd_watch;
    watch.async_wait(asio::posix::stream_descriptor::wait_read,
                     [process = std::move(process)](const asio::error_code& error) mutable {
                         if (error) {
                             // The descriptor could not be watched; a thread waits for this child instead.
                             reap_on_thread(std::move(process));
                             return;
                         }
                         // The descriptor is readable once the child has ended: this wait returns at once.
                         process->push(reap_now(*process));
                         process->source_done();
                     });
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
    if (deadline_) process_->deadline_timer.cancel();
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
            bool ended = process_->open_sources == 0;
            // Past the deadline only a stream that has ended may still be read to its end.
            if (!ended && deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
                timed_out_ = true;
                co_return std::nullopt;
            }
            if (!process_->queue.empty()) {
                taken_.swap(process_->queue);
                continue;
            }
            if (ended) co_return std::nullopt;
        }
        bool cancelled = co_await process_->async_wait_for_news(asio::use_awaitable);
        if (cancelled) co_return std::nullopt;
    }
}

std::optional<SidecarEvent> SidecarEvents::poll() {
    if (taken_.empty()) return std::nullopt;
    std::optional<SidecarEvent> event(std::move(taken_.front()));
    taken_.pop_front();
    return event;
}

void SidecarEvents::set_deadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    auto& timer = process_->deadline_timer;
    timer.expires_at(deadline);
    std::weak_ptr<detail::SidecarProcess> weak = process_;
    timer.async_wait([weak](const asio::error_code& error) {
        if (error) return;
        if (auto process = weak.lock()) process->deadline_reached();
    });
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
    auto process = SidecarProcess::create(executor_, pid, pidfd);

    asio::posix::stream_descriptor out_pipe(executor_, output.release_read());
    asio::posix::stream_descriptor err_pipe(executor_, error.release_read());
    std::make_shared<OutputReader>(process, std::move(out_pipe), false)->start();
    std::make_shared<OutputReader>(process, std::move(err_pipe), true)->start();
    if (pidfd >= 0) {
        reap_on_runtime(process);
    } else {
        reap_on_thread(process);
    }

    return SidecarSpawn{SidecarEvents(process), SidecarChild(process, input.release_write())};
}

std::expected<void, std::string> SidecarService::kill(SidecarChild child) {
    child.close_stdin();
    auto& process = child.process_;
    if (!process) return std::unexpected("no process to kill");
    std::lock_guard lock(process->mutex);
    if (process->reaped) return std::unexpected("the process has already ended");
    int result = process->pidfd >= 0 ? ::pidfd_send_signal(process->pidfd, SIGKILL, nullptr, 0)
                                     : ::kill(process->pid, SIGKILL);
    if (result != 0) return std::unexpected("cannot kill the process: " + errno_text(errno));
    return {};
}

}  // namespace shell
