// The desktop's activation of the application that is being handled: the token that a desktop service (the
// global-shortcuts portal) gives with an event so that a window raised in answer may take the focus. Set by the
// service around its call of the application's handler, read by the backend when a window is shown or focused.
// Main thread only; both run there, one inside the other.
#pragma once

#include <string>
#include <utility>

namespace shell::gtk {

// Empty while no activation with a token is being handled.
inline std::string& current_activation_token() {
    static std::string token;
    return token;
}

// Holds the token for the life of the scope, and puts back what was there before.
class ActivationScope {
public:
    explicit ActivationScope(std::string token) : saved_(std::exchange(current_activation_token(), std::move(token))) {}
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;
    ~ActivationScope() { current_activation_token() = std::move(saved_); }

private:
    std::string saved_;
};

}  // namespace shell::gtk
