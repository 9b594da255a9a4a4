// The async run time (tasks, blocking on them, time-outs) and the managed-state registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "shell/runtime.hpp"
#include "shell/state.hpp"

namespace {

using namespace std::chrono_literals;

// as_tuple hands the timer's error back instead of throwing, so a cancelled wait sets the flag and
// the task still returns its value.
shell::Task<int> sleep_then(std::chrono::milliseconds delay, int value, std::atomic<bool>* cancelled = nullptr) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error && cancelled) cancelled->store(true);
    co_return value;
}

// Polls for up to 500 × 10 ms, about 5 s, and returns as soon as the flag is set.
bool test_eventually_true(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(10ms);
    return flag.load();
}

TEST(Runtime, BlocksOnTasksFromOtherThreads) {
    // Eight caller threads block on tasks at the same time while the runtime has two workers. The
    // sum 1+…+8 = 36 shows that each caller got its own value.
    shell::Runtime runtime(2);
    EXPECT_EQ(runtime.thread_count(), 2u);
    // The thread that built the runtime is not one of its workers.
    EXPECT_FALSE(runtime.on_worker_thread());
    std::vector<std::thread> callers;
    std::atomic<int> sum{0};
    for (int i = 1; i <= 8; ++i) {
        callers.emplace_back([&, i] { sum += runtime.block_on(sleep_then(10ms, i)); });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(sum.load(), 36);
}

TEST(Runtime, TasksRunOnWorkerThreads) {
    shell::Runtime runtime;
    // block_on runs the task on a worker thread, not on the calling thread.
    auto on_worker = [&]() -> shell::Task<bool> { co_return runtime.on_worker_thread(); };
    EXPECT_TRUE(runtime.block_on(on_worker()));
    EXPECT_GE(runtime.thread_count(), 2u);
}

TEST(WithTimeout, GivesTheValueOrNoneAndCancelsTheLateTask) {
    shell::Runtime runtime(2);
    // The task ends after 5 ms, well inside 2 s, so its value comes back wrapped.
    EXPECT_EQ(runtime.block_on(shell::with_timeout(sleep_then(5ms, 7), 2s)), std::optional<int>(7));

    std::atomic<bool> cancelled{false};
    auto started = std::chrono::steady_clock::now();
    // The 10 s task loses to the 50 ms limit. The call returns long before the task would end, and
    // the task's timer is cancelled, which sets the flag.
    EXPECT_EQ(runtime.block_on(shell::with_timeout(sleep_then(10s, 7, &cancelled), 50ms)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(test_eventually_true(cancelled));
}

TEST(WithTimeout, DeadlineCountsFromCreationNotFromFirstAwait) {
    shell::Runtime runtime(2);
    // The limit is set here, 200 ms before the first await below, so it has passed by then.
    auto bounded = shell::with_timeout(sleep_then(300ms, 1), 100ms);
    std::this_thread::sleep_for(200ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime.block_on(std::move(bounded)), std::nullopt);
    // The deadline had already passed: the time-out fires at once rather than 100 ms after the first await.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 90ms);
}

// A std::atomic member makes Counter neither copyable nor movable, so manage must construct it in
// place from its arguments.
struct Counter {
    explicit Counter(int start) : value(start) {}
    std::atomic<int> value;
};

TEST(StateRegistry, OneValuePerTypeKeptAtItsAddress) {
    shell::StateRegistry state;
    EXPECT_EQ(state.try_get<Counter>(), nullptr);
    EXPECT_TRUE(state.manage<Counter>(1));
    Counter* first = state.try_get<Counter>();
    ASSERT_NE(first, nullptr);
    // A second value of a type is refused and leaves the first one, and its address, unchanged.
    EXPECT_FALSE(state.manage<Counter>(2));
    EXPECT_EQ(state.try_get<Counter>(), first);
    EXPECT_EQ(first->value.load(), 1);
    EXPECT_TRUE(state.manage<std::string>("other type"));
    EXPECT_EQ(*state.try_get<std::string>(), "other type");
    // Adding a value of another type does not move the existing Counter.
    EXPECT_EQ(state.try_get<Counter>(), first);
}

}  // namespace
