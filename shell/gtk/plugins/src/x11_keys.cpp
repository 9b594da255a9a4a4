// Global hot keys on X11: passive key grabs on the root window made through the X display that GDK opened, and a
// GDK event filter that reports the grabbed keys' presses and releases. Each grab is made four times, with and
// without Caps Lock and Num Lock, because the X server matches the modifier state exactly.
//
// While a grabbed key is held, X moves the keyboard focus to the grab and back, telling the focused window that
// it lost the focus (and later got it again) with the grab modes. A hot key is not a change of the focus for the
// application's windows, so the filter keeps those notifications from GTK: otherwise a window that hides when
// it loses the focus would hide at the very press that is meant to hide it, and show again.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <map>

#include "shell/gtk/plugins.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace shell::gtk::plugins {
namespace {

using shell::plugins::KeyGrabber;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutHandler;
using shell::plugins::ShortcutState;
namespace modifier = shell::plugins::modifier;

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

const char* keysym_name(const std::string& key) {
    static const std::map<std::string, const char*> names = {
        {"Space", "space"},   {"Enter", "Return"},   {"Tab", "Tab"},         {"Escape", "Escape"},
        {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
        {"End", "End"},       {"PageUp", "Prior"},   {"PageDown", "Next"},   {"Up", "Up"},
        {"Down", "Down"},     {"Left", "Left"},      {"Right", "Right"},
    };
    auto it = names.find(key);
    return it == names.end() ? nullptr : it->second;
}

KeySym keysym_of(const std::string& key) {
    if (key.size() == 1) {
        // Letters grab by their lower-case keysym, which names the physical key of the layout.
        char c = key[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char name[2] = {c, 0};
        return XStringToKeysym(name);
    }
    if (const char* n = keysym_name(key)) return XStringToKeysym(n);
    return XStringToKeysym(key.c_str());   // F1..F24
}

unsigned x_modifiers(std::uint32_t m) {
    unsigned x = 0;
    if (m & modifier::shift) x |= ShiftMask;
    if (m & modifier::control) x |= ControlMask;
    if (m & modifier::alt) x |= Mod1Mask;
    if (m & modifier::super) x |= Mod4Mask;
    return x;
}

class X11KeyGrabber : public KeyGrabber {
public:
    static std::expected<std::unique_ptr<KeyGrabber>, std::string> open() {
        const char* name = std::getenv("DISPLAY");
        GdkDisplay* gd = gdk_display_get_default();
        if (!name || !*name || gd == nullptr || !GDK_IS_X11_DISPLAY(gd))
            return std::unexpected(std::string(
                "global shortcuts need an X11 display, and there is none (a Wayland session has no global key grab)"));
        return std::unique_ptr<KeyGrabber>(new X11KeyGrabber(gd));
    }

    ~X11KeyGrabber() override {
        gdk_window_remove_filter(nullptr, &X11KeyGrabber::filter, this);
        ::Window root = DefaultRootWindow(dpy_);
        for (auto& [k, _] : grabs_)
            for (unsigned v : kLockVariants) XUngrabKey(dpy_, k.first, k.second | v, root);
        XFlush(dpy_);
    }

    std::expected<void, std::string> grab(const Shortcut& s) override {
        KeySym sym = keysym_of(s.key);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
        if (!code) return std::unexpected("no key " + s.key + " on this keyboard");
        unsigned mods = x_modifiers(s.modifiers);
        ::Window root = DefaultRootWindow(dpy_);

        // A key that another client holds answers BadAccess, which arrives asynchronously: trap it here.
        gdk_x11_display_error_trap_push(gd_);
        for (unsigned v : kLockVariants) XGrabKey(dpy_, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        if (int err = gdk_x11_display_error_trap_pop(gd_)) {
            gdk_x11_display_error_trap_push(gd_);
            for (unsigned v : kLockVariants) XUngrabKey(dpy_, code, mods | v, root);
            XSync(dpy_, False);
            gdk_x11_display_error_trap_pop_ignored(gd_);
            if (err == BadAccess)
                return std::unexpected("hot key " + s.text() + " is already taken by another application");
            return std::unexpected("hot key " + s.text() + " could not be grabbed (X error " + std::to_string(err) + ")");
        }
        grabs_[{code, mods}] = s;
        return {};
    }

    void ungrab(const Shortcut& s) override {
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
            if (it->second != s) continue;
            ::Window root = DefaultRootWindow(dpy_);
            for (unsigned v : kLockVariants) XUngrabKey(dpy_, it->first.first, it->first.second | v, root);
            XFlush(dpy_);
            down_.erase(it->first.first);
            grabs_.erase(it);
            return;
        }
    }

    void set_listener(ShortcutHandler listener) override { listener_ = std::move(listener); }

private:
    explicit X11KeyGrabber(GdkDisplay* gd) : gd_(gd), dpy_(GDK_DISPLAY_XDISPLAY(gd)) {
        // Without detectable repeat, a held key would send release-press pairs and look like many presses.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        int event = 0, error = 0;
        if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error)) xi_opcode_ = -1;
        gdk_window_add_filter(nullptr, &X11KeyGrabber::filter, this);
    }

    bool grab_focus_change(const XEvent* ev) const {
        if (ev->type == FocusIn || ev->type == FocusOut)
            return ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab;
        if (ev->type == GenericEvent && xi_opcode_ >= 0 && ev->xcookie.extension == xi_opcode_ && ev->xcookie.data &&
            (ev->xcookie.evtype == XI_FocusIn || ev->xcookie.evtype == XI_FocusOut)) {
            auto* fe = static_cast<const XIFocusOutEvent*>(ev->xcookie.data);
            return fe->mode == XINotifyGrab || fe->mode == XINotifyUngrab;
        }
        return false;
    }

    // Sees every X event before GTK does, on the main thread.
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<X11KeyGrabber*>(self_ptr);
        auto* ev = static_cast<XEvent*>(xevent);
        if (self->grab_focus_change(ev)) return GDK_FILTER_REMOVE;
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        auto key = std::make_pair(static_cast<KeyCode>(ev->xkey.keycode), ev->xkey.state & kModifierMask);
        if (ev->type == KeyPress) {
            auto it = self->grabs_.find(key);
            if (it == self->grabs_.end()) return GDK_FILTER_CONTINUE;
            // Holding the key repeats the press; the hot key fires once per press.
            if (!self->down_.emplace(key.first, it->second).second) return GDK_FILTER_REMOVE;
            // A copy: the listener may unregister the shortcut.
            Shortcut s = it->second;
            if (self->listener_) self->listener_(s, ShortcutState::pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release comes with whatever modifiers are still held; the key alone says which it was.
        auto it = self->down_.find(key.first);
        if (it == self->down_.end()) return GDK_FILTER_CONTINUE;
        Shortcut s = it->second;
        self->down_.erase(it);
        if (self->listener_) self->listener_(s, ShortcutState::released);
        return GDK_FILTER_REMOVE;
    }

    GdkDisplay* gd_;
    Display* dpy_;
    int xi_opcode_ = -1;
    ShortcutHandler listener_;
    std::map<std::pair<KeyCode, unsigned>, Shortcut> grabs_;
    std::map<KeyCode, Shortcut> down_;
};

}  // namespace

shell::plugins::KeyGrabberFactory x11_key_grabber() { return [] { return X11KeyGrabber::open(); }; }

}  // namespace shell::gtk::plugins
