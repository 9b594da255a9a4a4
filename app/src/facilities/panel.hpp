// The floating search panel: the window "main" made into a panel that floats above other windows, shows on
// every workspace, has no frame, and hides when it loses the keyboard focus. The panel's traits are set in the
// values a desktop's panel facility takes (level, style mask, collection behaviour) and carried out on the
// shell's window, so this code sees no platform.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/handle.hpp"

namespace varlo {

// The panel's delegate: five handler slots, called by the panel's events. Main thread only.
class PanelEventHandler {
public:
    enum Slot : std::size_t { resign_key = 0, mouse_entered, mouse_exited, mouse_moved, cursor_update, slot_count };
    using Handler = std::function<void()>;

    void set(Slot slot, Handler handler) { slots_[slot] = std::move(handler); }
    bool has(Slot slot) const { return static_cast<bool>(slots_[slot]); }
    // Calls the slot's handler, if any. The handler is taken out while it runs and put back afterwards, so that a
    // handler that replaces its own slot keeps running safely; the replacement is dropped and the running handler
    // stays.
    void call(Slot slot);

private:
    std::array<Handler, slot_count> slots_;
};

// Window levels and masks as a panel facility takes them.
inline constexpr int kPanelLevel = 4;  // above floating windows (3)
inline constexpr std::uint64_t kNonActivatingPanelMask = 0x80;
inline constexpr std::uint64_t kJoinAllSpaces = 0x1;
inline constexpr std::uint64_t kFullScreenAuxiliary = 0x100;

class FloatingPanel {
public:
    FloatingPanel(shell::ShellHandle& app, std::string label) : app_(&app), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    // Shows the panel in front of every other window without asking for the focus.
    void show();
    void hide();
    bool is_visible() const;
    // Gives the panel the keyboard focus.
    void make_key();

    // A level above the floating level keeps it above other windows.
    void set_level(int level);
    // The whole mask is replaced: the non-activating bit alone means no title bar, close button or resize border.
    void set_style_mask(std::uint64_t mask);
    // Joining all spaces makes it sticky on every workspace; a full-screen auxiliary stays out of the task bar.
    void set_collection_behavior(std::uint64_t behavior);
    // Whether the panel hides when the application loses the focus; the setup step says no, so that only the
    // panel's own loss of the focus hides it. A Linux desktop never hides a window because its application lost
    // the focus: the trait is kept as it was set, with nothing to carry out.
    void set_hides_on_deactivate(bool hides) { hides_on_deactivate_ = hides; }
    bool hides_on_deactivate() const { return hides_on_deactivate_; }

    void set_event_handler(std::shared_ptr<PanelEventHandler> handler) { handler_ = std::move(handler); }
    std::shared_ptr<PanelEventHandler> event_handler() const { return handler_; }

    int level() const { return level_; }
    std::uint64_t style_mask() const { return style_mask_; }
    std::uint64_t collection_behavior() const { return collection_; }

private:
    shell::ShellHandle* app_;
    std::string label_;
    int level_ = 0;
    std::uint64_t style_mask_ = 0;
    std::uint64_t collection_ = 0;
    bool hides_on_deactivate_ = true;
    std::shared_ptr<PanelEventHandler> handler_;
};

// The panels by label, as managed state. Main thread only, except that look-ups are locked.
class PanelRegistry {
public:
    // Makes the window `label` a panel and registers it; fails when there is no such window.
    std::expected<std::shared_ptr<FloatingPanel>, std::string> convert(shell::ShellHandle& app, std::string_view label);
    std::shared_ptr<FloatingPanel> get(std::string_view label) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FloatingPanel>, std::less<>> panels_;
};

// The registered panel `label` of the application, or none.
std::shared_ptr<FloatingPanel> find_panel(shell::ShellHandle& app, std::string_view label);

}  // namespace varlo
