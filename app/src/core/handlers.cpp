// Panel, tray, hot-key and settings-window handlers.
#include "core/handlers.hpp"

#include <cstdio>

#include "facilities/panel.hpp"

namespace varlo {

// Decides by visibility: a visible panel is hidden, and a hidden one is shown and given the
// keyboard. Without a "main" panel it does nothing.
void toggle_main_panel(shell::ShellHandle& app) {
    auto panel = find_panel(app, "main");
    if (!panel) return;
    // By visibility alone, not by focus.
    if (panel->is_visible()) {
        panel->hide();
    } else {
        panel->show();
        panel->make_key();
    }
}

void hide_main_panel(shell::ShellHandle& app) {
    if (auto panel = find_panel(app, "main")) panel->hide();
}

// A failure to show or focus is written to stderr and not returned. Focusing is tried even when
// showing failed.
void show_settings_window(shell::ShellHandle& app) {
    auto w = app.window("settings");
    if (!w) return;
    if (auto r = w->show(); !r) std::fprintf(stderr, "[lib] failed to show settings window: %s\n", r.error().c_str());
    if (auto r = w->set_focus(); !r) std::fprintf(stderr, "[lib] failed to focus settings window: %s\n", r.error().c_str());
}

void on_settings_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (window.label() != "settings" || event.kind() != shell::WindowEventKind::close_requested) return;
    // Stops the close before hiding, so the window survives and show_settings_window can show it
    // again.
    event.prevent_close();
    if (auto r = window.hide(); !r)
        std::fprintf(stderr, "[lib] failed to hide settings window on close: %s\n", r.error().c_str());
}

void on_panel_window_event(shell::ShellHandle& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::blurred && event.kind() != shell::WindowEventKind::close_requested)
        return;
    // A window that is not a registered panel is left alone, and its close goes ahead.
    auto panel = find_panel(app, window.label());
    if (!panel) return;
    if (event.kind() == shell::WindowEventKind::close_requested) {
        // A panel has no close button, but the window manager closes any window (Alt+F4): the panel hides
        // instead and lives until the process ends, so that the hot key and the tray find it again.
        event.prevent_close();
        panel->hide();
        return;
    }
    // A blur is passed to the panel's handler as resign_key; a panel without a handler ignores it.
    if (auto handler = panel->event_handler()) handler->call(PanelEventHandler::resign_key);
}

void handle_global_shortcut(shell::ShellHandle& app, const shell::HotKey& captured, const shell::HotKey& pressed,
                            shell::HotKeyState state) {
    // Only the press of the captured key toggles, so one press and release toggles the panel once.
    if (!(pressed == captured) || state != shell::HotKeyState::pressed) return;
    toggle_main_panel(app);
}

void handle_tray_menu_event(shell::ShellHandle& app, const std::string& id) {
    if (id == "settings") {
        show_settings_window(app);
    } else if (id == "show") {
        // Unlike toggling, "show" shows and focuses the panel even when it is already visible; ids
        // it does not know are ignored.
        if (auto panel = find_panel(app, "main")) {
            panel->show();
            panel->make_key();
        }
    } else if (id == "quit") {
        app.exit(0);
    }
}

// Only the left button's release toggles, so one click toggles once and the press is ignored.
void handle_tray_icon_event(shell::ShellHandle& app, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
        event.state == shell::MouseButtonState::up)
        toggle_main_panel(app);
}

}  // namespace varlo
