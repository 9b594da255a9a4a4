// An alternate signal stack for each thread the application starts. A fatal signal's handler needs a stack to
// run on; when the thread's own stack is what overflowed, only an alternate one is left, and each thread has its
// own (the one the crash reporter installs serves only the thread that installed it).
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace shell {

namespace detail {

class ThreadSignalStack {
public:
    ThreadSignalStack() noexcept {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;   // has one
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
        std::size_t size = std::max<std::size_t>(64 * 1024, minimum > 0 ? 4 * static_cast<std::size_t>(minimum) : 0);
        size = (size + page - 1) / page * page;
        // The page below the stack is made inaccessible, so that a handler that overflows this stack faults
        // instead of writing over whatever lies below.
        void* base = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return;
        ::mprotect(base, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(base) + page;
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(base, size + page);
            return;
        }
        base_ = base;
        length_ = size + page;
    }
    ~ThreadSignalStack() {
        if (base_ == nullptr) return;
        // Off before the memory goes: a signal at the thread's very end must not land on an unmapped stack.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base_, length_);
    }
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* base_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace detail

// Gives the calling thread an alternate signal stack for the rest of its life, unless it has one. Call it first
// in every thread the application starts; later calls on the same thread do nothing.
inline void ensure_signal_stack() noexcept {
    thread_local detail::ThreadSignalStack stack;
    (void)stack;
}

}  // namespace shell
