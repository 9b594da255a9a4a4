// Child processes on posix_spawn: three close-on-exec pipes, both output pipes read on the run time, each child
// the leader of a process group of its own, and every child reaped by its own process descriptor (or pid), never
// by waiting for any child: other libraries in the process watch children of their own.
#include "shell/sidecar.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
#include <asio/strand.hpp>

#include "shell/signal_stack.hpp"

extern char** environ;

namespace shell {

namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

// The standard output pipe's buffer: four times the default, so that an engine writing a large answer is
// woken, and wakes the reader, a quarter as often. Kernel memory for the length of the run only.
constexpr int kStdoutPipeSize = 256 * 1024;
// The most that one read takes from a pipe: a whole buffer of the standard output pipe.
constexpr std::size_t kReadSize = kStdoutPipeSize;
// How much is read from one pipe before the others on the strand get their turn.
constexpr std::size_t kReadTurn = 4 * kReadSize;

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
// otherwise outlive the run time. When the application ends its children, it closes: no child is added after.
class PendingWaits : public asio::execution_context::service {
public:
    using key_type = PendingWaits;
    static inline asio::execution_context::id id;

    explicit PendingWaits(asio::execution_context& context) : asio::execution_context::service(context) {}

    // False once closed: the child is not the run time's to keep.
    bool add(const std::shared_ptr<SidecarProcess>& process) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        std::erase_if(processes_, [](const auto& weak) { return weak.expired(); });
        processes_.push_back(process);
        return true;
    }

    // Closes the registry and answers the records that are still alive.
    std::vector<std::shared_ptr<SidecarProcess>> close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        std::vector<std::shared_ptr<SidecarProcess>> alive;
        for (auto& weak : processes_)
            if (auto process = weak.lock()) alive.push_back(std::move(process));
        return alive;
    }

    void shutdown() override;

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<SidecarProcess>> processes_;
};

// One output pipe of a child, read on the child's strand. `pending` holds the start of a chunk whose end has
// not come yet; it never holds a line end.
struct OutputPipe {
    OutputPipe(const asio::strand<asio::any_io_executor>& strand, int fd, bool stderr_pipe)
        : pipe(strand, fd), is_stderr(stderr_pipe) {}
    asio::posix::stream_descriptor pipe;
    bool is_stderr;
    bool open = true;
    bool closing = false;   // the stream ends without waiting for the pipe to close
    std::string pending;
};

// What the pipes, the reaper, the event stream and the child's handle share about one child. The service's
// side (the pipes, the wait for the process, the grace timer) runs on the child's own strand; the event queue
// and the reap are under the mutex, which the reader and kill take too.
struct SidecarProcess : std::enable_shared_from_this<SidecarProcess> {
    SidecarProcess(asio::any_io_executor io, pid_t child_pid, int child_pidfd, int out_fd, int err_fd)
        : executor(io), strand(asio::make_strand(io)), pid(child_pid), pidfd(child_pidfd),
          outputs{OutputPipe(strand, out_fd, false), OutputPipe(strand, err_fd, true)}, grace_timer(strand),
          deadline_timer(io) {
        if (child_pidfd >= 0) pidfd_watch.emplace(strand, child_pidfd);
    }

    // `registered` is false when the run time no longer takes children (the application ends them).
    static std::shared_ptr<SidecarProcess> create(asio::any_io_executor io, pid_t child_pid, int child_pidfd,
                                                  int out_fd, int err_fd, bool& registered) {
        auto process = std::make_shared<SidecarProcess>(io, child_pid, child_pidfd, out_fd, err_fd);
        registered = asio::use_service<PendingWaits>(asio::query(io, asio::execution::context)).add(process);
        return process;
    }

    // --- the reader's side ---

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
    void deadline_reached() {
        std::unique_ptr<EventWaiter> ready;
        {
            std::lock_guard lock(mutex);
            // A timer that rang just before the reader lifted its deadline is news no longer.
            if (deadline_lifted) return;
            deadline_rang = true;
            ready = std::move(waiter);
        }
        if (ready) ready->complete(false, false);
    }

    // Waits until there are events, the stream has ended, or the deadline has rung; completes with true when
    // the wait was cancelled instead.
    template <class Token>
    auto async_wait_for_news(Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            [self = shared_from_this()](auto handler) {
                using Handler = decltype(handler);
                auto slot = asio::get_associated_cancellation_slot(handler);
                std::unique_lock lock(self->mutex);
                bool news = !self->queue.empty() || self->ended || self->deadline_rang;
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

    // --- the service's side, on the strand ---

    void start(SidecarService::ReapMode mode);
    void watch_exit();
    void wait_readable(int index);
    void on_readable(int index, const asio::error_code& error);
    std::size_t read_available(OutputPipe& output, std::vector<SidecarEvent>& events, std::size_t limit,
                               bool& at_end, int& read_error);
    void emit(OutputPipe& output, std::string bytes, std::vector<SidecarEvent>& events);
    void wait_on_thread();
    void on_exit(siginfo_t info, int wait_error);
    void arm_grace();
    void on_grace(const asio::error_code& error);
    void end_if_done();

    asio::any_io_executor executor;
    asio::strand<asio::any_io_executor> strand;
    const pid_t pid;
    // The child's process descriptor (or -1), open until the reap; kill goes through it, so that a signal can
    // never reach a newcomer that got the same pid. Both change under the mutex.
    int pidfd;
    std::optional<asio::posix::stream_descriptor> pidfd_watch;   // owns pidfd

    OutputPipe outputs[2];   // standard output, standard error
    bool exited = false;     // the child has ended (it is not reaped before the stream ends)
    std::chrono::steady_clock::time_point quiet_since;   // the end of the child or the last output after it
    asio::steady_timer grace_timer;

    std::mutex mutex;
    std::deque<SidecarEvent> queue;
    bool ended = false;   // both pipes are done and the child is reaped: the stream ends after the queue
    bool abandoned = false;
    bool reaped = false;
    // While the application ends its children the reap waits, so that the group's id stays ours until its last
    // signal; `reap_held` says that the stream would have ended meanwhile.
    bool hold_reap = false;
    bool reap_held = false;
    bool deadline_rang = false;
    bool deadline_lifted = false;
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

namespace {


const char* last_line_end(const char* begin, std::size_t size) {
    const auto* lf = static_cast<const char*>(::memrchr(begin, '\n', size));
    std::size_t from = lf ? static_cast<std::size_t>(lf - begin) + 1 : 0;
    const auto* cr = static_cast<const char*>(::memrchr(begin + from, '\r', size - from));
    return cr ? cr : lf;
}

SidecarEvent termination_of(const siginfo_t& info) {
    SidecarTerminated ended;
    if (info.si_code == CLD_EXITED) {
        ended.code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        ended.signal = info.si_status;
    }
    return ended;
}

}  // namespace

void SidecarProcess::start(SidecarService::ReapMode mode) {
    wait_readable(0);
    wait_readable(1);
    if (pidfd_watch && mode == SidecarService::ReapMode::process_descriptor) {
        watch_exit();
    } else {
        wait_on_thread();
    }
}

void SidecarProcess::watch_exit() {
    pidfd_watch->async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](
                                                                           const asio::error_code& error) {
        if (error) {
            // The descriptor could not be watched; a thread waits for the child.
            self->wait_on_thread();
            return;
        }
        // A process descriptor is readable once the child has ended, and then this wait returns at once. A
        // wake-up may also be a stray: the run time's reactor reuses its record of a closed descriptor for the
        // next one it watches, and an event that it had already taken for the old descriptor then wakes the
        // new one. Only a child that has really ended ends the wait; anything else waits again.
        siginfo_t info{};
        int result;
        do result = ::waitid(P_PID, static_cast<id_t>(self->pid), &info, WEXITED | WNOWAIT | WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result == 0 && info.si_pid == 0) {
            self->watch_exit();
            return;
        }
        self->on_exit(info, result < 0 ? errno : 0);
    });
}

void SidecarProcess::wait_on_thread() {
    std::thread([self = shared_from_this()] {
        ensure_signal_stack();
        // Wait without reaping: the child's pid, and with it its group's id, stays ours until the reap, which
        // comes with the end of the stream, under the lock that kill takes.
        siginfo_t info{};
        int result;
        do result = ::waitid(P_PID, static_cast<id_t>(self->pid), &info, WEXITED | WNOWAIT);
        while (result < 0 && errno == EINTR);
        int error = result < 0 ? errno : 0;
        asio::dispatch(self->strand, [self, info, error] { self->on_exit(info, error); });
    }).detach();
}

void SidecarProcess::wait_readable(int index) {
    outputs[index].pipe.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this(), index](const asio::error_code& error) { self->on_readable(index, error); });
}

void SidecarProcess::emit(OutputPipe& output, std::string bytes, std::vector<SidecarEvent>& events) {
    if (output.is_stderr) {
        events.emplace_back(SidecarStderr{std::move(bytes)});
    } else {
        events.emplace_back(SidecarStdout{std::move(bytes)});
    }
}

// Reads what the pipe holds, up to `limit` bytes, straight into the text that becomes the next event: a run of
// whole chunks up to the last line end that was read. What follows that line end waits in `pending` for its
// own end, unless it grows past the chunk bound and is cut.
std::size_t SidecarProcess::read_available(OutputPipe& output, std::vector<SidecarEvent>& events,
                                           std::size_t limit, bool& at_end, int& read_error) {
    const int fd = output.pipe.native_handle();
    std::size_t total = 0;
    while (total < limit) {
        std::string data = std::move(output.pending);
        output.pending.clear();
        const std::size_t kept = data.size();
        // As much room as the pipe holds, so that a short answer does not sit in a large buffer; a little at
        // least, to learn of the end.
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) available = 512;
        const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(available), kReadSize);
        // A line that has gone on for a whole read is likely to reach the chunk bound: room for that at once.
        if (kept >= room && data.capacity() < kept + room) data.reserve(kSidecarChunkBound + 2 * kReadSize);
        ssize_t got = 0;
        data.resize_and_overwrite(kept + room, [&](char* buffer, std::size_t) {
            got = ::read(fd, buffer + kept, room);
            return kept + static_cast<std::size_t>(got > 0 ? got : 0);
        });
        if (got <= 0) {
            output.pending = std::move(data);
            if (got == 0) {
                at_end = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                read_error = errno;
            }
            break;
        }
        total += static_cast<std::size_t>(got);
        // Only the new bytes can hold a line end: `pending` never does.
        const char* end = last_line_end(data.data() + kept, static_cast<std::size_t>(got));
        if (end != nullptr) {
            std::size_t length = static_cast<std::size_t>(end - data.data()) + 1;
            output.pending.assign(data, length);
            data.resize(length);
            emit(output, std::move(data), events);
        } else {
            output.pending = std::move(data);
        }
        while (output.pending.size() > kSidecarChunkBound) {
            // The chunk keeps the buffer; the few bytes after the cut move to a new one.
            std::size_t cut = cut_point(output.pending, kSidecarChunkBound);
            std::string rest = output.pending.substr(cut);
            output.pending.resize(cut);
            emit(output, std::move(output.pending), events);
            output.pending = std::move(rest);
        }
        if (static_cast<std::size_t>(got) < room) break;   // the pipe is empty now
    }
    return total;
}

void SidecarProcess::on_readable(int index, const asio::error_code& error) {
    auto& output = outputs[index];
    if (!output.open) return;
    bool at_end = false;
    int read_error = 0;
    std::vector<SidecarEvent> events;
    if (!error || output.closing) {
        // The last turn of a pipe that is being closed takes all that the pipe can hold: everything written
        // before the quiet time began is there.
        std::size_t limit = kReadTurn;
        if (output.closing) {
            int capacity = ::fcntl(output.pipe.native_handle(), F_GETPIPE_SZ);
            limit = capacity > 0 ? static_cast<std::size_t>(capacity) : kReadSize;
        }
        if (read_available(output, events, limit, at_end, read_error) > 0 && exited) {
            quiet_since = std::chrono::steady_clock::now();
        }
    } else {
        read_error = error.value();
    }
    if (!at_end && read_error == 0 && !output.closing) {
        // Also the way of a stray wake-up (see watch_exit): the pipe held nothing, and is waited for again.
        push(events);
        wait_readable(index);
        return;
    }
    if (!output.pending.empty()) emit(output, std::move(output.pending), events);
    output.pending.clear();
    if (read_error != 0) {
        events.emplace_back(SidecarError{std::string("failed to read the standard ") +
                                         (output.is_stderr ? "error" : "output") + ": " + errno_text(read_error)});
    }
    push(events);
    output.open = false;
    asio::error_code ignored;
    output.pipe.close(ignored);
    end_if_done();
}

void SidecarProcess::on_exit(siginfo_t info, int wait_error) {
    if (wait_error == 0 && info.si_pid == pid) {
        push(termination_of(info));
    } else {
        push(SidecarError{"failed to wait for the process: " +
                          errno_text(wait_error != 0 ? wait_error : ECHILD)});
    }
    exited = true;
    quiet_since = std::chrono::steady_clock::now();
    if (outputs[0].open || outputs[1].open) arm_grace();
    end_if_done();
}

void SidecarProcess::arm_grace() {
    grace_timer.expires_at(quiet_since + kSidecarExitGrace);
    grace_timer.async_wait([self = shared_from_this()](const asio::error_code& error) { self->on_grace(error); });
}

void SidecarProcess::on_grace(const asio::error_code& error) {
    if (error || !(outputs[0].open || outputs[1].open)) return;
    if (std::chrono::steady_clock::now() < quiet_since + kSidecarExitGrace) {
        arm_grace();   // output came after the child's end; the quiet time starts again
        return;
    }
    // Something the child left behind holds the pipes open. Each pipe's wait ends now; its handler takes what
    // the pipe holds and closes it.
    for (auto& output : outputs) {
        if (!output.open || output.closing) continue;
        output.closing = true;
        asio::error_code ignored;
        output.pipe.cancel(ignored);
    }
}

void SidecarProcess::end_if_done() {
    if (!exited || outputs[0].open || outputs[1].open) return;
    grace_timer.cancel();
    std::unique_ptr<EventWaiter> ready;
    {
        // The reap frees the pid and the group's id; kill, under the same lock, must know.
        std::lock_guard lock(mutex);
        if (ended) return;
        if (hold_reap) {
            reap_held = true;
            return;
        }
        int status = 0;
        pid_t result;
        do result = ::waitpid(pid, &status, 0);
        while (result < 0 && errno == EINTR);
        reaped = true;
        pidfd = -1;
        pidfd_watch.reset();
        ended = true;
        ready = std::move(waiter);
    }
    if (ready) ready->complete(false, false);
}

}  // namespace detail

namespace {

using detail::SidecarProcess;

// Sends `signal` to the child's process group and to the child itself, in case it has left its group; 0 when
// either went out, else the child's error. Under the record's mutex, before the reap: until then the child's pid
// is ours, even once the child has ended, and so is its group's id, so the signal reaches nothing else.
int signal_child_and_group(SidecarProcess& process, int signal) {
    int group_error = ::killpg(process.pid, signal) == 0 ? 0 : errno;
    int child_error = (process.pidfd >= 0 ? ::pidfd_send_signal(process.pidfd, signal, nullptr, 0)
                                          : ::kill(process.pid, signal)) == 0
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

// --- the event stream --------------------------------------------------------------------------------------

SidecarEvents::SidecarEvents(std::shared_ptr<detail::SidecarProcess> process) : process_(std::move(process)) {}
SidecarEvents::SidecarEvents(SidecarEvents&&) noexcept = default;
SidecarEvents& SidecarEvents::operator=(SidecarEvents&& other) noexcept {
    if (this != &other) {
        SidecarEvents dropped(std::move(*this));
        process_ = std::move(other.process_);
        taken_ = std::move(other.taken_);
        offset_ = std::exchange(other.offset_, 0);
        deadline_ = std::exchange(other.deadline_, std::nullopt);
        timed_out_ = std::exchange(other.timed_out_, false);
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

Task<std::optional<SidecarEvent>> SidecarEvents::next() { return next_event(false); }
Task<std::optional<SidecarEvent>> SidecarEvents::next_joined() { return next_event(true); }
std::optional<SidecarEvent> SidecarEvents::poll() { return take(false); }
std::optional<SidecarEvent> SidecarEvents::poll_joined() { return take(true); }

Task<std::optional<SidecarEvent>> SidecarEvents::next_event(bool joined) {
    for (;;) {
        if (auto event = take(joined)) co_return event;
        {
            std::lock_guard lock(process_->mutex);
            bool ended = process_->ended;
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

std::optional<SidecarEvent> SidecarEvents::take(bool joined) {
    if (taken_.empty()) return std::nullopt;
    auto& front = taken_.front();
    std::string* bytes = nullptr;
    if (auto* out = std::get_if<SidecarStdout>(&front)) bytes = &out->bytes;
    if (auto* err = std::get_if<SidecarStderr>(&front)) bytes = &err->bytes;
    std::size_t length = 0;
    if (bytes != nullptr) {
        // A chunk ends at the first line feed or carriage return, or with the event's bytes.
        std::string_view rest = std::string_view(*bytes).substr(offset_);
        length = rest.size();
        if (!joined) {
            const auto* lf = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
            std::size_t limit = lf ? static_cast<std::size_t>(lf - rest.data()) : rest.size();
            const auto* cr = static_cast<const char*>(std::memchr(rest.data(), '\r', limit));
            const char* end = cr ? cr : lf;
            if (end != nullptr) length = static_cast<std::size_t>(end - rest.data()) + 1;
        }
    }
    if (bytes == nullptr || (offset_ == 0 && length == bytes->size())) {
        std::optional<SidecarEvent> event(std::move(front));
        taken_.pop_front();
        offset_ = 0;
        return event;
    }
    std::string part = bytes->substr(offset_, length);
    bool is_stderr = std::holds_alternative<SidecarStderr>(front);
    offset_ += length;
    if (offset_ == bytes->size()) {
        taken_.pop_front();
        offset_ = 0;
    }
    if (is_stderr) return SidecarEvent(SidecarStderr{std::move(part)});
    return SidecarEvent(SidecarStdout{std::move(part)});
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

void SidecarEvents::lift_deadline() {
    if (!deadline_) return;
    deadline_.reset();
    process_->deadline_timer.cancel();
    std::lock_guard lock(process_->mutex);
    process_->deadline_rang = false;
    process_->deadline_lifted = true;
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
    ::fcntl(output.read, F_SETPIPE_SZ, kStdoutPipeSize);   // a refusal (the user's pipe memory) keeps the default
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
