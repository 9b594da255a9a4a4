// Global hot keys on X11: passive key grabs on the root window made through the X display that GDK opened, and a
// GDK event filter that reports the grabbed keys' presses and releases. Each grab is made four times, with and
// without Caps Lock and Num Lock, because the X server matches the modifier state exactly.
//
// A letter or digit names a place on the keyboard, not a character: the grab is made for the key that carries
// it on the US layout, so that the same fingers reach the hot key whatever layout is chosen (AZERTY, Dvorak,
// Cyrillic) and a layout without the letter still has the key.
//
// While a grabbed key is held, X reports the grab itself to the focused window as a loss of the focus (and the
// grab's end as a gain), with the grab modes, and reports real changes of the focus made during the grab (the
// panel shown, or hidden, by the hot key) with the while-grabbed mode, which GDK ignores. A grab is no change of
// the focus for the application's windows: the filter keeps the grab's own notifications from GTK and hands it
// the changes made during the grab as ordinary ones. Otherwise a window that hides when it loses the focus would
// hide at the very press that is meant to hide it, and show again; and a window shown by the hot key would hold
// the X focus without GTK knowing it (no focus event, no hiding when another window takes the focus).
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "key_names.hpp"
#include "shell/plugins/gtk.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace shell::gtk::plugins {
namespace {

using shell::plugins::KeyGrabber;
using shell::HotKey;
using shell::HotKeyHandler;
using shell::HotKeyRefusal;
using shell::HotKeyState;

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

KeySym keysym_of(const std::string& key) { return XStringToKeysym(keysym_name(key).c_str()); }

// The XKB name of the key that carries a letter or digit on the US layout: the row (AE digits, AD, AC, AB
// letters) and the place in it, counted from the left.
std::string us_key_name(const std::string& key) {
    static constexpr std::string_view rows[][2] = {
        {"AE", "1234567890"}, {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};
    if (key.size() != 1) return {};
    for (auto& [row, keys] : rows) {
        auto at = keys.find(key[0]);
        if (at == std::string_view::npos) continue;
        const std::size_t n = at + 1;   // at most 10
        return std::string(row) + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
    }
    return {};
}

// The key code of the key named `name` in the server's keyboard description, or 0.
KeyCode code_of_key_name(Display* dpy, const std::string& name) {
    if (name.size() != 4) return 0;
    XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
    if (desc == nullptr) return 0;
    KeyCode found = 0;
    if (XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names && desc->names->keys) {
        char wanted[XkbKeyNameLength];
        std::memcpy(wanted, name.data(), XkbKeyNameLength);
        // A key may be known under an alias of its name.
        for (int i = 0; desc->names->key_aliases && i < desc->names->num_key_aliases; ++i)
            if (std::memcmp(desc->names->key_aliases[i].alias, wanted, XkbKeyNameLength) == 0) {
                std::memcpy(wanted, desc->names->key_aliases[i].real, XkbKeyNameLength);
                break;
            }
        for (int kc = desc->min_key_code; kc <= desc->max_key_code && found == 0; ++kc)
            if (std::memcmp(desc->names->keys[kc].name, wanted, XkbKeyNameLength) == 0) found = static_cast<KeyCode>(kc);
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

unsigned x_modifiers(std::uint32_t m) {
    unsigned x = 0;
    if (m & kModShift) x |= ShiftMask;
    if (m & kModControl) x |= ControlMask;
    if (m & kModAlt) x |= Mod1Mask;
    if (m & kModSuper) x |= Mod4Mask;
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

    std::expected<void, HotKeyRefusal> grab(const HotKey& s) override {
        using Reason = HotKeyRefusal::Reason;
        KeyCode code = code_of_key_name(dpy_, us_key_name(s.key));
        if (!code) {
            // Named keys (function keys, Space, the arrows) are the same keys on every layout; and a server
            // without key names still has the key of the character.
            KeySym sym = keysym_of(s.key);
            code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
        }
        if (!code) return std::unexpected(HotKeyRefusal{Reason::refused, "no key " + s.key + " on this keyboard"});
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
                return std::unexpected(
                    HotKeyRefusal{Reason::taken, "hot key " + s.text() + " is already taken by another application"});
            return std::unexpected(HotKeyRefusal{
                Reason::refused, "hot key " + s.text() + " could not be grabbed (X error " + std::to_string(err) + ")"});
        }
        grabs_[{code, mods}] = s;
        return {};
    }

    void ungrab(const HotKey& s) override {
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

    void set_listener(HotKeyHandler listener) override { listener_ = std::move(listener); }

private:
    explicit X11KeyGrabber(GdkDisplay* gd) : gd_(gd), dpy_(GDK_DISPLAY_XDISPLAY(gd)) {
        // Without detectable repeat, a held key would send release-press pairs and look like many presses.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        int event = 0, error = 0;
        if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error)) xi_opcode_ = -1;
        gdk_window_add_filter(nullptr, &X11KeyGrabber::filter, this);
    }

    // True when the event is a grab's own focus notification, to be kept from GTK. A change of the focus made
    // while a grab is active is rewritten, in place, into an ordinary one.
    bool grab_focus_change(XEvent* ev) const {
        if (ev->type == FocusIn || ev->type == FocusOut) {
            if (ev->xfocus.mode == NotifyWhileGrabbed) ev->xfocus.mode = NotifyNormal;
            return ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab;
        }
        if (ev->type == GenericEvent && xi_opcode_ >= 0 && ev->xcookie.extension == xi_opcode_ && ev->xcookie.data &&
            (ev->xcookie.evtype == XI_FocusIn || ev->xcookie.evtype == XI_FocusOut)) {
            auto* fe = static_cast<XIFocusOutEvent*>(ev->xcookie.data);
            if (fe->mode == XINotifyWhileGrabbed) fe->mode = XINotifyNormal;
            return fe->mode == XINotifyGrab || fe->mode == XINotifyUngrab || fe->mode == XINotifyPassiveGrab ||
                   fe->mode == XINotifyPassiveUngrab;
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
            HotKey s = it->second;
            if (self->listener_) self->listener_(s, HotKeyState::pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release comes with whatever modifiers are still held; the key alone says which it was.
        auto it = self->down_.find(key.first);
        if (it == self->down_.end()) return GDK_FILTER_CONTINUE;
        HotKey s = it->second;
        self->down_.erase(it);
        if (self->listener_) self->listener_(s, HotKeyState::released);
        return GDK_FILTER_REMOVE;
    }

    GdkDisplay* gd_;
    Display* dpy_;
    int xi_opcode_ = -1;
    HotKeyHandler listener_;
    std::map<std::pair<KeyCode, unsigned>, HotKey> grabs_;
    std::map<KeyCode, HotKey> down_;
};

}  // namespace

shell::plugins::KeyGrabberFactory x11_key_grabber() { return [] { return X11KeyGrabber::open(); }; }

}  // namespace shell::gtk::plugins
