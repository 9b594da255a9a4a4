// Worker pool of the application's async run time.
#include "shell/runtime.hpp"

#include <algorithm>

namespace shell {

Runtime::Runtime(std::size_t threads) : work_(asio::make_work_guard(io_)) {
    if (threads == 0) {
        // Engine runs mostly wait on pipes; a few threads keep a slow task from holding up the others.
        threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
    }
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
}

}  // namespace shell
