// Native objects that a page holds by number (an open file, a pending update): owned per window, so that a
// page can reach only its own, and released when the page goes away or closes them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace shell {

class Resources {
public:
    // Keeps `value` for the window's page and answers its number (never 0, never reused).
    template <class T>
    std::uint64_t add(std::string_view label, std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        std::uint64_t rid = next_++;
        entries_.emplace(rid, Entry{std::string(label), std::type_index(typeid(T)), std::move(value)});
        return rid;
    }
    // The window's resource `rid` if it is a T; nothing for another window's, a closed one or another type.
    template <class T>
    std::shared_ptr<T> get(std::string_view label, std::uint64_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it == entries_.end() || it->second.label != label || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }
    // Releases the window's resource `rid`; false when it has none of that number.
    bool close(std::string_view label, std::uint64_t rid);
    // Releases everything the window's page held.
    void close_all(std::string_view label);
    std::size_t size() const;

private:
    struct Entry {
        std::string label;
        std::type_index type;
        std::shared_ptr<void> value;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_ = 1;
};

}  // namespace shell
