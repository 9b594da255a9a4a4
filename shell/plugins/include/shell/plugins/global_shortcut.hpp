// System-wide hot keys (the value is shell::HotKey): the registry that routes presses to handlers, and the
// plug-in "global-shortcut". The grabbing itself is a KeyGrabber of the platform (on Linux the X11 grab, or the
// desktop's global-shortcuts portal in a Wayland session).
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
#include "shell/hotkey.hpp"

namespace shell::plugins {

// Grabs keys for the whole desktop and reports their presses on the main thread.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    // A key that another client holds is refused as `taken`.
    virtual std::expected<void, HotKeyRefusal> grab(const HotKey& shortcut) = 0;
    virtual void ungrab(const HotKey& shortcut) = 0;
    virtual void set_listener(HotKeyHandler listener) = 0;
    // A grab that answered at once and that the desktop refused later (a binding that its portal settles after
    // asking the user, with no X11 grab to fall back on) is told here, on the main thread; the grab is gone.
    virtual void set_refusal_listener(HotKeyRefusalHandler) {}
    // The application ends: what the desktop holds for it (a portal's sessions) is let go now, since nothing is
    // torn down after.
    virtual void end() {}
};
// Makes the platform's grabber when the first shortcut is registered; its failure (no X display) is that
// registration's failure.
using KeyGrabberFactory = std::function<std::expected<std::unique_ptr<KeyGrabber>, std::string>()>;

// The registered shortcuts, each with its handler. Main thread only.
class GlobalShortcuts {
public:
    // `fallback` handles the shortcuts registered without a handler of their own.
    GlobalShortcuts(KeyGrabberFactory factory, HotKeyHandler fallback = {});
    // "shortcut Super+Shift+F is already registered" when it is; the grabber's refusal as it says; `unavailable`
    // when the desktop has no global shortcuts. A refusal that comes later unregisters the shortcut and goes to
    // `refused`; without one it is said on standard error.
    std::expected<void, HotKeyRefusal> register_shortcut(const HotKey& shortcut, HotKeyHandler handler = {},
                                                         HotKeyRefusalHandler refused = {});
    std::expected<void, std::string> unregister_shortcut(const HotKey& shortcut);
    bool is_registered(const HotKey& shortcut) const;
    // Why this desktop has no global shortcuts at all (no X11 display, say), or nothing when it has them. Makes
    // the platform's grabber if it is not made yet; a grabber that cannot be made is not tried again.
    std::optional<std::string> unavailable();
    // The application ends: the grabber lets go of what the desktop holds for it. Main thread only.
    void end();
    // What the grabber reports; public so that a test can play the key.
    void dispatch(const HotKey& shortcut, HotKeyState state);
    void refused(const HotKey& shortcut, const HotKeyRefusal& refusal);

private:
    struct Registered {
        HotKeyHandler handler;
        HotKeyRefusalHandler refused;
    };
    KeyGrabberFactory factory_;
    HotKeyHandler fallback_;
    std::unique_ptr<KeyGrabber> grabber_;
    std::optional<std::string> no_grabber_;
    std::map<HotKey, Registered> handlers_;
};

// The registry set up by the plug-in, or nullptr.
GlobalShortcuts* global_shortcuts(ShellHandle& handle);

// The application's handler of hot keys that native code registers without a handler of their own.
using AppShortcutHandler = std::function<void(ShellHandle&, const HotKey&, HotKeyState)>;

// The plug-in "global-shortcut": register {"shortcuts": [text]} (a press reaches the page as the event
// "global-shortcut" with {"shortcut", "state": "Pressed" | "Released"} in the registering window),
// unregister {"shortcuts": [text]}, is_registered {"shortcut"} -> bool. Its setup registers the
// GlobalShortcuts of the application, with `handler` as their fallback.
Plugin make_global_shortcut_plugin(KeyGrabberFactory factory, AppShortcutHandler handler = {});

}  // namespace shell::plugins
