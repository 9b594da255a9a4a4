// The caller's side of a child: the event stream, read through the queue that the watcher fills, with its
// deadline, and the child's handle, which holds the write end of its standard input.
#include "sidecar_process.hpp"

#include <cstring>
#include <utility>

#include <unistd.h>

#include <asio/use_awaitable.hpp>

namespace shell {

// --- the event stream --------------------------------------------------------------------------------------

SidecarEvents::SidecarEvents(std::shared_ptr<detail::SidecarProcess> process) : process_(std::move(process)) {}
SidecarEvents::SidecarEvents(SidecarEvents&&) noexcept = default;
// The current state is moved into the local `dropped` first, so that its destructor does the same
// teardown as destruction does: it cancels this stream's deadline timer and abandons the old
// record. Only then is the other stream's state taken. The other's offset, deadline and time-out
// flag are reset, so it reads as empty.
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

// A moved-from stream has no record. Marking the record abandoned makes later pushes drop their
// events, and clearing the queue frees whatever was never read.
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

// Events already taken are handed out first. Under the mutex, the shared queue is then swapped
// into `taken_` whole, so the watcher waits on the lock only for a swap. The deadline check comes
// before the swap, so after a time-out any events still queued are not returned. The reader waits
// only when nothing is queued and the stream has not ended.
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
        // The wait ends on new events, on the end of the stream, or on the deadline ringing, and
        // the loop then checks again. True means the wait itself was cancelled.
        bool cancelled = co_await process_->async_wait_for_news(asio::use_awaitable);
        if (cancelled) co_return std::nullopt;
    }
}

// Termination and error events are handed out whole. Output events may be split: `offset_` counts
// the bytes of the front event already handed out, and joined mode takes all of the rest at once.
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
            // The carriage-return search stops at the first line feed, so the earlier of the two
            // ends the chunk. For "ab\r\ncd": the line feed is at 3 and the carriage return at 2,
            // giving "ab\r"; then the line feed is at 0, giving "\n"; then "cd".
            const auto* lf = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
            std::size_t limit = lf ? static_cast<std::size_t>(lf - rest.data()) : rest.size();
            const auto* cr = static_cast<const char*>(std::memchr(rest.data(), '\r', limit));
            const char* end = cr ? cr : lf;
            if (end != nullptr) length = static_cast<std::size_t>(end - rest.data()) + 1;
        }
    }
    // An event taken unsplit is moved out as it is, without copying its bytes.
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

// The timer holds only a weak pointer, so a pending wait does not keep the record alive. It only
// wakes a waiting reader; `next_event` compares the clock against `deadline_` itself.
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

// Clearing `deadline_rang` keeps the next wait from returning at once. `deadline_lifted` makes a
// timer handler that is already queued do nothing.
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
// The source's descriptor becomes -1, so only one handle ever closes it.
SidecarChild::SidecarChild(SidecarChild&& other) noexcept
    : process_(std::move(other.process_)), stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}
SidecarChild& SidecarChild::operator=(SidecarChild&& other) noexcept {
    if (this != &other) {
        // The current standard input is closed before it is replaced, so that descriptor is not
        // leaked.
        close_stdin();
        process_ = std::move(other.process_);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    }
    return *this;
}
SidecarChild::~SidecarChild() { close_stdin(); }

// Closing the write end gives the child end of file on its standard input. Setting the descriptor
// to -1 makes a second call do nothing.
void SidecarChild::close_stdin() noexcept {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

// A moved-from handle answers -1.
int SidecarChild::pid() const noexcept { return process_ ? process_->pid : -1; }

}  // namespace shell
