// The tray icon with its menu, as the application sees it: what the icon shows, its menu items, and the events of
// the icon and the menu. A backend carries it out (the Linux one over D-Bus); this header knows no platform.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell {

struct TrayMenuItem {
    std::string id;      // reported by a menu event; empty for a separator
    std::string text;
    bool separator = false;
    bool enabled = true;

    static TrayMenuItem item(std::string id, std::string text) { return {std::move(id), std::move(text), false, true}; }
    static TrayMenuItem separator_item() { return {"", "", true, true}; }
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { down, up };

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
    MouseButton button = MouseButton::left;
    MouseButtonState state = MouseButtonState::up;   // for a click
};

struct TrayIconSpec {
    std::string id;
    std::string title;
    // The picture: RGBA rows, width * height * 4 bytes.
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool icon_as_template = false;          // monochrome, coloured by the desktop
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;         // false: a left click is an icon event, not the menu
    // Called on the main thread.
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    // Called at most once, on the main thread, when no tray of the desktop has come to show the icon a few
    // seconds after it was made (the icon stays ready for one that comes later).
    std::function<void()> on_no_host;
};

// A live tray icon; dropping it removes it.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

class TrayService {
public:
    virtual ~TrayService() = default;
    // Main thread only.
    virtual std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayIconSpec spec) = 0;
};

}  // namespace shell
