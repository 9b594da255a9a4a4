// A window of the running application as native code sees it: operations by label, its events, and the
// traits that can change while it lives.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace shell {

class Core;

enum class WindowEventKind { focused, blurred, hidden, close_requested, destroyed };

// Window traits that can change while the window lives (a floating panel is made from an ordinary window).
enum class WindowFlag { always_on_top, visible_on_all_workspaces, decorations, skip_taskbar, resizable };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind k) : kind_(k) {}
    WindowEventKind kind() const { return kind_; }
    // Only a close request can be refused.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    WindowEventKind kind_;
    bool prevented_ = false;
};

// A window by label. Operations on a window that no longer exists fail with "window <label> not found".
// Main thread only.
class Window {
public:
    Window(Core& core, std::string label) : core_(&core), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> center() const;
    // Asks to close, as the user would: the window-event handler may refuse.
    std::expected<void, std::string> close() const;
    std::expected<void, std::string> start_dragging() const;
    std::expected<void, std::string> set_flag(WindowFlag flag, bool on) const;
    bool is_visible() const;
    bool is_focused() const;
    // Sends an event to this window's page alone.
    void emit(std::string_view event, const json::Value& payload) const;

private:
    Core* core_;
    std::string label_;
};

}  // namespace shell
