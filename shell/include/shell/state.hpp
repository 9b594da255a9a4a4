// The managed-state registry: one value per type, shared by the whole application for its whole life
// (the sync lock, later the settings store and the like).
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace shell {

class StateRegistry {
public:
    // Registers a value of type T built from `args`. A type is registered once: a second registration keeps the
    // first value and answers false.
    template <class T, class... Args>
    bool manage(Args&&... args) {
        std::unique_lock lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
        return inserted;
    }

    // The registered value of type T, or nullptr. The value stays at its address for the registry's life.
    template <class T>
    T* try_get() const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
