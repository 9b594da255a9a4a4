// The setup step.
#include "core/setup.hpp"

#include <cstdio>

#include "core/handlers.hpp"
#include "facilities/panel.hpp"

namespace varlo {
namespace {

void make_panel(shell::ShellHandle& app) {
    if (!app.window("main")) {
        std::fprintf(stderr, "[lib] main window not found, skipping floating panel setup\n");
        return;
    }
    auto* registry = app.state().try_get<PanelRegistry>();
    std::expected<std::shared_ptr<FloatingPanel>, std::string> panel =
        registry ? registry->convert(app, "main") : std::unexpected(std::string("no panel facility"));
    if (!panel) {
        std::fprintf(stderr, "[lib] failed to convert main window to a floating panel: %s\n", panel.error().c_str());
        std::fprintf(stderr, "[lib] falling back to regular window behavior\n");
        return;
    }
    auto& p = **panel;
    p.set_level(kPanelLevel);
    p.set_style_mask(kNonActivatingPanelMask);
    p.set_collection_behavior(kJoinAllSpaces | kFullScreenAuxiliary);
    p.set_hides_on_deactivate(false);
    auto handler = std::make_shared<PanelEventHandler>();
    // The panel handle keeps the delegate, and the delegate the handler; the application outlives both.
    handler->set(PanelEventHandler::resign_key, [&app] { hide_main_panel(app); });
    p.set_event_handler(std::move(handler));
}

}  // namespace

std::vector<shell::TrayMenuItem> tray_menu() {
    return {shell::TrayMenuItem::item("show", "Show varlo"), shell::TrayMenuItem::item("settings", "Settings..."),
            shell::TrayMenuItem::separator_item(), shell::TrayMenuItem::item("quit", "Quit")};
}

std::expected<void, std::string> setup_app(shell::ShellHandle& app, const shell::Icon* default_icon,
                                           const std::function<std::expected<void, std::string>(shell::Plugin)>& add_plugin) {
    // An application without a Dock or menu bar of its own is what a Linux desktop gives every program: there is
    // no activation policy to set.
    make_panel(app);

    Platform* platform = app.state().try_get<Platform>();
    if (platform == nullptr || !platform->hotkeys) return std::unexpected(std::string("no hot-key facility"));
    // A desktop without global hot keys (a Wayland session without XWayland), or a hot key that another program
    // already holds, still leaves the tray icon to open the panel: the application runs without the hot key, says
    // so once, and the settings window shows it. Any other refusal ends the setup. A refusal that comes after the
    // registration answered (the desktop's portal settles its binding later, once the user has answered its
    // dialog) can no longer end anything: it is said the same way, and the settings window is told.
    app.state().manage<HotKeyStatus>();
    HotKeyStatus* hot_key = app.state().try_get<HotKeyStatus>();
    auto run_without = [hot_key](HotKeyStatus::State state, const std::string& why) {
        hot_key->state = state;
        std::fprintf(stderr, "[lib] running without the global hot key: %s; the tray icon opens the panel\n",
                     why.c_str());
    };
    platform->hotkeys->set_refusal_handler(
        [&app, hot_key, run_without](const shell::HotKey&, const shell::HotKeyRefusal& refusal) {
            run_without(refusal.reason == shell::HotKeyRefusal::Reason::taken ? HotKeyStatus::State::taken
                                                                               : HotKeyStatus::State::unavailable,
                        refusal.message);
            app.emit(kHotKeyStatusEvent, json::Value(hot_key->text()));
        });
    if (auto why = platform->hotkeys->unavailable()) {
        run_without(HotKeyStatus::State::unavailable, *why);
    } else if (auto r = platform->hotkeys->register_hotkey(main_hot_key()); !r) {
        using Reason = shell::HotKeyRefusal::Reason;
        if (r.error().reason == Reason::refused) return std::unexpected(r.error().message);
        run_without(r.error().reason == Reason::taken ? HotKeyStatus::State::taken : HotKeyStatus::State::unavailable,
                    r.error().message);
    }

    auto menu = tray_menu();

    if (platform->updater) {
        auto updater = platform->updater();
        if (!updater) return std::unexpected(updater.error());
        if (auto r = add_plugin(std::move(*updater)); !r) return std::unexpected(r.error());
    }

    if (default_icon == nullptr || default_icon->rgba.empty()) {
        std::fprintf(stderr, "[lib] no default window icon available, skipping tray icon\n");
    } else if (!platform->tray) {
        std::fprintf(stderr, "[lib] failed to build tray icon: no tray facility\n");
    } else {
        shell::TrayIconSpec spec;
        spec.id = kTrayId;
        spec.title = "varlo";
        spec.rgba = default_icon->rgba;
        spec.width = default_icon->width;
        spec.height = default_icon->height;
        spec.icon_as_template = true;
        spec.menu = std::move(menu);
        spec.menu_on_left_click = false;
        spec.on_menu_event = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
        spec.on_icon_event = [&app](const shell::TrayIconEvent& e) { handle_tray_icon_event(app, e); };
        // A desktop without a tray shows no icon and says nothing: the user is told how the panel opens.
        spec.on_no_host = [hot_key] {
            if (hot_key->state == HotKeyStatus::State::active)
                std::fprintf(stderr,
                             "[lib] no tray host found, so there is no tray icon: Super+Shift+F opens the panel\n");
            else
                std::fprintf(stderr, "[lib] no tray host found, so there is no tray icon\n");
        };
        auto icon = platform->tray->create(std::move(spec));
        if (!icon) {
            std::fprintf(stderr, "[lib] failed to build tray icon: %s\n", icon.error().c_str());
        } else {
            app.state().manage<TrayHolder>();
            app.state().try_get<TrayHolder>()->icon = std::move(*icon);
        }
    }

    auto stop = start_daemon(app, platform->daemon);
    if (platform->keep_daemon) platform->keep_daemon(std::move(stop));
    return {};
}

std::expected<void, std::string> setup_app(shell::App& app) {
    const shell::Icon& icon = app.context().default_window_icon;
    return setup_app(app, &icon, [&app](shell::Plugin p) { return app.plugin(std::move(p)); });
}

}  // namespace varlo
