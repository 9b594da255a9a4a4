// Worker pool of the application's async run time.
#include "shell/runtime.hpp"

#include "shell/signal_stack.hpp"

namespace shell {

Runtime::Runtime(std::size_t threads) : work_(asio::make_work_guard(io_)) {
    if (threads == 0) {
        // Engine runs mostly wait on pipes, so two threads carry any number of them, and a second thread keeps
        // a task that computes for a while (reading a large answer) from holding up the others. More threads
        // only hand each run's events from thread to thread.
        threads = 2;
    }
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.emplace_back([this] {
            ensure_signal_stack();   // a stack overflow in a task still gets its crash report
            io_.run();
        });
    }
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
}

}  // namespace shell
