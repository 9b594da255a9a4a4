// The record of one child that the sidecar service shares between its parts: the spawn (sidecar_spawn.cpp), the
// per-child watcher that reads the pipes, waits for the end and reaps (sidecar_watch.cpp), and the event stream
// and handle that the caller holds (sidecar_events.cpp). Private to the run time.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "shell/sidecar.hpp"

namespace shell {

namespace detail {

inline std::string errno_text(int error) { return std::system_category().message(error); }

// The standard output pipe's buffer: four times the default, so that an engine writing a large answer is
// woken, and wakes the reader, a quarter as often. Kernel memory for the length of the run only.
inline constexpr int kStdoutPipeSize = 256 * 1024;
// The most that one read takes from a pipe: a whole buffer of the standard output pipe.
inline constexpr std::size_t kReadSize = kStdoutPipeSize;
// How much is read from one pipe before the others on the strand get their turn.
inline constexpr std::size_t kReadTurn = 4 * kReadSize;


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
    bool closing = false;  // the stream ends without waiting for the pipe to close
    std::string pending;
};

// What the pipes, the reaper, the event stream and the child's handle share about one child. The service's
// side (the pipes, the wait for the process, the grace timer) runs on the child's own strand; the event queue
// and the reap are under the mutex, which the reader and kill take too.
struct SidecarProcess : std::enable_shared_from_this<SidecarProcess> {
    SidecarProcess(asio::any_io_executor io, pid_t child_pid, int child_pidfd, int out_fd, int err_fd)
        : executor(io),
          strand(asio::make_strand(io)),
          pid(child_pid),
          pidfd(child_pidfd),
          outputs{OutputPipe(strand, out_fd, false), OutputPipe(strand, err_fd, true)},
          grace_timer(strand),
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
    std::size_t read_available(OutputPipe& output, std::vector<SidecarEvent>& events, std::size_t limit, bool& at_end,
                               int& read_error);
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
    std::optional<asio::posix::stream_descriptor> pidfd_watch;  // owns pidfd

    OutputPipe outputs[2];                              // standard output, standard error
    bool exited = false;                                // the child has ended (it is not reaped before the stream ends)
    std::chrono::steady_clock::time_point quiet_since;  // the end of the child or the last output after it
    asio::steady_timer grace_timer;

    std::mutex mutex;
    std::deque<SidecarEvent> queue;
    bool ended = false;  // both pipes are done and the child is reaped: the stream ends after the queue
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

}  // namespace detail

}  // namespace shell
