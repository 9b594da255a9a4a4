// The per-window resource table.
#include "shell/resources.hpp"

#include <vector>

namespace shell {

// Answers false when rid is unknown or is held under another label. A matching rid alone is not
// enough.
bool Resources::close(std::string_view label, std::uint64_t rid) {
    std::shared_ptr<void> released;   // declared first, so destroyed after the lock is let go
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.label != label) return false;
    released = std::move(it->second.value);
    entries_.erase(it);
    return true;
}

void Resources::close_all(std::string_view label) {
    // Declared before the lock, so the removed values are destroyed after the mutex is released. A
    // destructor that calls back into Resources then cannot deadlock on the non-recursive mutex.
    std::vector<std::shared_ptr<void>> released;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.label == label) {
            released.push_back(std::move(it->second.value));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts entries under every label, not just one.
std::size_t Resources::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace shell
