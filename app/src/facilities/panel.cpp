// The floating panel over the shell's window operations.
#include "facilities/panel.hpp"

#include <cstdio>

namespace varlo {

void PanelEventHandler::call(Slot slot) {
    Handler running = std::move(slots_[slot]);
    slots_[slot] = nullptr;
    if (!running) return;
    running();
    slots_[slot] = std::move(running);
}

void FloatingPanel::show() {
    auto w = app_->window(label_);
    if (!w) return;
    // A window manager may forget where a hidden window belonged (all workspaces among it) when the window is
    // shown again, so the panel states its traits anew each time: before it shows, and once more as a request
    // to the window manager about the shown window, for a window manager still busy with the last hiding
    // when the panel comes back.
    if (collection_ != 0) set_collection_behavior(collection_);
    (void)w->show();
    if (collection_ != 0) set_collection_behavior(collection_);
}

void FloatingPanel::hide() {
    if (auto w = app_->window(label_)) (void)w->hide();
}

bool FloatingPanel::is_visible() const {
    auto w = app_->window(label_);
    return w && w->is_visible();
}

void FloatingPanel::make_key() {
    if (auto w = app_->window(label_)) (void)w->set_focus();
}

void FloatingPanel::set_level(int level) {
    level_ = level;
    if (auto w = app_->window(label_)) (void)w->set_flag(shell::WindowFlag::always_on_top, level > 3);
}

void FloatingPanel::set_style_mask(std::uint64_t mask) {
    style_mask_ = mask;
    if (auto w = app_->window(label_)) {
        // Any mask without the title bit (0x1) draws no frame; without the resizable bit (0x8) no resize border.
        (void)w->set_flag(shell::WindowFlag::decorations, (mask & 0x1) != 0);
        (void)w->set_flag(shell::WindowFlag::resizable, (mask & 0x8) != 0);
    }
}

void FloatingPanel::set_collection_behavior(std::uint64_t behavior) {
    collection_ = behavior;
    if (auto w = app_->window(label_)) {
        (void)w->set_flag(shell::WindowFlag::visible_on_all_workspaces, (behavior & kJoinAllSpaces) != 0);
        (void)w->set_flag(shell::WindowFlag::skip_taskbar, (behavior & kFullScreenAuxiliary) != 0);
    }
}

std::expected<std::shared_ptr<FloatingPanel>, std::string> PanelRegistry::convert(shell::ShellHandle& app,
                                                                                  std::string_view label) {
    if (!app.window(label)) return std::unexpected("window " + std::string(label) + " not found");
    auto panel = std::make_shared<FloatingPanel>(app, std::string(label));
    std::lock_guard lock(mutex_);
    panels_[std::string(label)] = panel;
    return panel;
}

std::shared_ptr<FloatingPanel> PanelRegistry::get(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = panels_.find(label);
    return it == panels_.end() ? nullptr : it->second;
}

std::shared_ptr<FloatingPanel> find_panel(shell::ShellHandle& app, std::string_view label) {
    auto* registry = app.state().try_get<PanelRegistry>();
    return registry ? registry->get(label) : nullptr;
}

}  // namespace varlo
