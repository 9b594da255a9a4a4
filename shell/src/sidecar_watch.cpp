// The per-child watcher of the sidecar service: both output pipes read on the child's strand and cut into
// chunks at line ends, the wait for the child's end (its process descriptor on the run time, or a thread of its
// own), the quiet time after the end, and the reap by the child's own pid once the stream is done.
#include "sidecar_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/signal_stack.hpp"

namespace shell {

namespace detail {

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
    pidfd_watch->async_wait(
        asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const asio::error_code& error) {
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
std::size_t SidecarProcess::read_available(OutputPipe& output, std::vector<SidecarEvent>& events, std::size_t limit,
                                           bool& at_end, int& read_error) {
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
        if (static_cast<std::size_t>(got) < room) break;  // the pipe is empty now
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
        push(SidecarError{"failed to wait for the process: " + errno_text(wait_error != 0 ? wait_error : ECHILD)});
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
        arm_grace();  // output came after the child's end; the quiet time starts again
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

}  // namespace shell
