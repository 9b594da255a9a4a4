// What the index work tells the windows: the events "index-progress" (the first sync of an empty index) and
// "index-sync" (the other syncs), and the news of the work that is running, for a page that starts listening
// while it runs and has missed the event that said it began.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/handle.hpp"

namespace varlo {

inline constexpr const char* kIndexProgressEvent = "index-progress";
inline constexpr const char* kIndexSyncEvent = "index-sync";

// Sends `payload` as `event` to every window, and keeps it as the news of running work when `begins` says that it
// tells of work that begins ("syncing", "Starting initial sync..."); any other news says that work has ended.
// Safe from any thread: the windows get the news in the order in which it is kept.
void tell_index_work(shell::ShellHandle& app, std::string_view event, std::string payload, bool begins);

// The payload that began the index work, while the last news was that one; none once other news has come.
std::optional<std::string> index_work_running(shell::ShellHandle& app);

}  // namespace varlo
