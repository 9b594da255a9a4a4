// The application-wide flag that keeps a user's sync or rebuild from running beside another one or beside a
// periodic sync of the background thread. It lives in the managed-state registry.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

#include "shell/state.hpp"

namespace varlo {

struct SyncLock {
    std::atomic<bool> flag{false};

    // Sets the flag when it was clear; false when someone holds it.
    bool try_lock() noexcept {
        bool expected = false;
        return flag.compare_exchange_strong(expected, true, std::memory_order_acq_rel, std::memory_order_acquire);
    }
    void unlock() noexcept { flag.store(false, std::memory_order_release); }
};

// Holds a taken SyncLock and clears it when it goes, whatever happened meanwhile; an empty guard holds nothing
// (no SyncLock was registered).
class SyncLockGuard {
public:
    SyncLockGuard() = default;
    explicit SyncLockGuard(SyncLock& lock) : lock_(&lock) {}
    SyncLockGuard(SyncLockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    SyncLockGuard& operator=(SyncLockGuard&& other) noexcept {
        if (this != &other) {
            release();
            lock_ = std::exchange(other.lock_, nullptr);
        }
        return *this;
    }
    ~SyncLockGuard() { release(); }

    bool holds_lock() const noexcept { return lock_ != nullptr; }
    void release() noexcept {
        if (lock_) lock_->unlock();
        lock_ = nullptr;
    }

private:
    SyncLock* lock_ = nullptr;
};

// Takes the registry's SyncLock: a guard that holds it, an empty guard when none is registered (run without
// it), or none when it is held already.
inline std::optional<SyncLockGuard> try_take_sync_lock(shell::StateRegistry& state) {
    SyncLock* lock = state.try_get<SyncLock>();
    if (lock == nullptr) return SyncLockGuard();
    if (!lock->try_lock()) return std::nullopt;
    return SyncLockGuard(*lock);
}

}  // namespace varlo
