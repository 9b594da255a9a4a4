// The context thread: the context is built once, at start-up, on a thread with an 8 MiB stack; a failure
// there ends the process before any window exists.
#include "varlo_context/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "shell/signal_stack.hpp"
#include "varlo_context/app_context.hpp"

namespace varlo {

namespace {

struct ThreadStart {
    const std::function<void()>* body;
    const char* name;
};

void* thread_main(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    shell::ensure_signal_stack();
    // Linux limits thread names to 15 bytes; a longer one is refused, which only loses the name.
    pthread_setname_np(pthread_self(), start->name);
    (*start->body)();
    return nullptr;
}

[[noreturn]] void end_start_up(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(context_failure_exit_code);
}

}  // namespace

std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const char* name,
                                               const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    ThreadStart start{&body, name};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::strerror(rc));
    pthread_join(thread, nullptr);
    return {};
}

shell::AppContext build_context_on_thread(const std::function<std::expected<shell::AppContext, std::string>()>& build) {
    std::expected<shell::AppContext, std::string> result = std::unexpected(std::string("the context thread did not run"));
    const std::function<void()> body = [&] {
        // Nothing may leave the thread as an exception; whatever the building throws becomes its failure.
        try {
            result = build();
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        } catch (...) {
            result = std::unexpected(std::string("unknown failure"));
        }
    };
    auto started = run_on_thread(context_thread_stack, "gen-app-context", body);
    if (!started) end_start_up("[lib] unable to create thread with 8MiB stack: " + started.error());
    if (!result) end_start_up("[lib] the generated application context panicked during its creation: " + result.error());
    return std::move(*result);
}

shell::AppContext build_app_context_on_thread(std::shared_ptr<const shell::AssetSource> assets) {
    return build_context_on_thread([&] { return try_build_app_context(std::move(assets)); });
}

}  // namespace varlo
