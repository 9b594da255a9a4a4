// The news of the index work, as the windows get it and as a page that comes late asks for it.
#include "background/index_news.hpp"

#include <mutex>

#include "json/value.hpp"

namespace varlo {
namespace {

// Managed state, made at its first use.
struct IndexWorkNews {
    std::mutex mutex;
    std::optional<std::string> running;
};

IndexWorkNews& news(shell::ShellHandle& app) {
    app.state().manage<IndexWorkNews>();
    return *app.state().try_get<IndexWorkNews>();
}

}  // namespace

void tell_index_work(shell::ShellHandle& app, std::string_view event, std::string payload, bool begins) {
    IndexWorkNews& n = news(app);
    // Kept and sent under one lock: the work of two threads (the background's first sync and the user's) may
    // tell at once, and what is kept must be what the windows heard last.
    std::lock_guard lock(n.mutex);
    n.running = begins ? std::optional<std::string>(payload) : std::nullopt;
    app.emit(event, json::Value(std::move(payload)));
}

std::optional<std::string> index_work_running(shell::ShellHandle& app) {
    IndexWorkNews& n = news(app);
    std::lock_guard lock(n.mutex);
    return n.running;
}

}  // namespace varlo
