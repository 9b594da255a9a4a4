// System-wide hot keys: the shortcut value (modifiers and a key), its text form ("Super+Shift+F") and the
// compact form of modifier bits and a physical key code, the registry that routes presses to handlers, and the
// plug-in "global-shortcut". The grabbing itself is a KeyGrabber of the platform (X11 on Linux).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/handle.hpp"

namespace shell::plugins {

namespace modifier {
inline constexpr std::uint32_t shift = 1;
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t alt = 4;
inline constexpr std::uint32_t super = 8;
}  // namespace modifier

struct Shortcut {
    std::uint32_t modifiers = 0;   // modifier:: bits
    std::string key;               // canonical key name: "A".."Z", "0".."9", "F1".."F24", "Space", "Enter", ...
    // "Super+Shift+F": modifiers in a fixed order, then the key.
    std::string text() const;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
    friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
};

// Reads "Super+Shift+F", "CommandOrControl+Space", "ctrl+alt+f5" (case-insensitive names; "Command", "Cmd",
// "Meta" and "Super" are the Super key; "CommandOrControl" is Control here, as on every system but one).
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// The compact form: modifier bits Shift 0x200, Control 0x8, Alt 0x1, Super 0x2000; key codes in the order of
// physical keys (Digit0..Digit9 = 5..14, KeyA..KeyZ = 19..44).
std::expected<Shortcut, std::string> shortcut_from_code(std::uint32_t modifier_bits, std::uint32_t key_code);
// The identifier of that form: the modifier bits shifted left by 16, ORed with the key code.
constexpr std::uint32_t shortcut_id(std::uint32_t modifier_bits, std::uint32_t key_code) {
    return (modifier_bits << 16) | key_code;
}

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

// Grabs keys for the whole desktop and reports their presses on the main thread.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    virtual std::expected<void, std::string> grab(const Shortcut& shortcut) = 0;
    virtual void ungrab(const Shortcut& shortcut) = 0;
    virtual void set_listener(ShortcutHandler listener) = 0;
};
// Makes the platform's grabber when the first shortcut is registered; its failure (no X display) is that
// registration's failure.
using KeyGrabberFactory = std::function<std::expected<std::unique_ptr<KeyGrabber>, std::string>()>;

// The registered shortcuts, each with its handler. Main thread only.
class GlobalShortcuts {
public:
    // `fallback` handles the shortcuts registered without a handler of their own.
    GlobalShortcuts(KeyGrabberFactory factory, ShortcutHandler fallback = {});
    // "shortcut Super+Shift+F is already registered" when it is; the grabber's failure as it says.
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler = {});
    std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut);
    bool is_registered(const Shortcut& shortcut) const;
    // Why this desktop has no global shortcuts at all (no X11 display, say), or nothing when it has them. Makes
    // the platform's grabber if it is not made yet; a grabber that cannot be made is not tried again.
    std::optional<std::string> unavailable();
    // What the grabber reports; public so that a test can play the key.
    void dispatch(const Shortcut& shortcut, ShortcutState state);

private:
    KeyGrabberFactory factory_;
    ShortcutHandler fallback_;
    std::unique_ptr<KeyGrabber> grabber_;
    std::optional<std::string> no_grabber_;
    std::map<Shortcut, ShortcutHandler> handlers_;
};

// The registry set up by the plug-in, or nullptr.
GlobalShortcuts* global_shortcuts(ShellHandle& handle);

// The application's handler of hot keys that native code registers without a handler of their own.
using AppShortcutHandler = std::function<void(ShellHandle&, const Shortcut&, ShortcutState)>;

// The plug-in "global-shortcut": register {"shortcuts": [text]} (a press reaches the page as the event
// "global-shortcut" with {"shortcut", "state": "Pressed" | "Released"} in the registering window),
// unregister {"shortcuts": [text]}, is_registered {"shortcut"} -> bool. Its setup registers the
// GlobalShortcuts of the application, with `handler` as their fallback.
Plugin make_global_shortcut_plugin(KeyGrabberFactory factory, AppShortcutHandler handler = {});

}  // namespace shell::plugins
