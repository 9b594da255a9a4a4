// The application's one async run time: an io_context driven by a small pool of worker threads for the life of
// the application, plus the helpers to start tasks on it, block on them from other threads and bound them in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace shell {

// A task of the run time. Tasks report failures in their value (std::expected and the like), never by throwing:
// an exception would otherwise surface on whichever thread waits for the task.
template <class T>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // Starts `threads` workers (0: the default of two).
    explicit Runtime(std::size_t threads = 0);
    // Stops the io_context and joins the workers; tasks still pending are dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() noexcept { return io_; }
    asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
    std::size_t thread_count() const noexcept { return workers_.size(); }
    // True on one of this run time's worker threads.
    bool on_worker_thread() noexcept { return io_.get_executor().running_in_this_thread(); }

    // Starts a task on a strand of its own; the future gets its value. A task is one strand: its coroutines never
    // run on two threads at once, so cancellation and the task's own objects need no locking.
    template <class T>
    std::future<T> spawn(Task<T> task) {
        return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
    }

    // Runs a task and blocks the calling thread until it completes. Never call it on a worker thread: the pool
    // would lose the thread that might have to run the task.
    template <class T>
    T block_on(Task<T> task) {
        return spawn(std::move(task)).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

namespace detail {
inline Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // A cancelled wait ends the sleep too; the outcome is told by which side won.
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

template <class T>
Task<std::optional<T>> with_deadline(Task<T> task, std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(task) || sleep_until(deadline));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
}
}  // namespace detail

// Bounds a task in time: the value of the task, or none when the deadline passed first. The deadline is taken on
// the monotonic clock here, when the time-out is created, not when it is first awaited. On time-out the task is
// cancelled at its current wait and dropped (its operations see the cancellation, nothing waits for them).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    return detail::with_deadline(std::move(task), std::chrono::steady_clock::now() + limit);
}

}  // namespace shell
