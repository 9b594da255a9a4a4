// Hot keys on X11: XGrabKey on the root window for the key with its modifiers, once for each state of the lock
// keys (Caps Lock, Num Lock) so that they do not stop the hot key, and a GDK event filter that reports the key's
// presses and releases.
//
// While a grabbed key is held, X moves the keyboard focus to the grab and back, telling the focused window that
// it lost the focus (and later got it again) with the grab modes. A hot key is not a change of the focus for the
// application's windows, so the filter keeps those notifications from GTK: otherwise a window that hides when
// it loses the focus would hide at the very press that is meant to hide it, and show again.
#include "shell/gtk/hotkey.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <vector>

namespace shell::gtk {
namespace {

// The physical keys of the desktop encoding that this system registers, as X key symbols.
KeySym keysym_of(std::uint8_t code) {
    switch (code) {
        case kKeyCodeF: return XK_f;
        default: return NoSymbol;
    }
}

unsigned x_modifiers(std::uint32_t mods) {
    unsigned m = 0;
    if (mods & kModShift) m |= ShiftMask;
    if (mods & kModSuper) m |= Mod4Mask;
    if (mods & 0x1000) m |= ControlMask;   // Control
    if (mods & 0x800) m |= Mod1Mask;       // Option / Alt
    return m;
}

class X11HotKeys : public HotKeyService {
public:
    ~X11HotKeys() override {
        if (filter_installed_) gdk_window_remove_filter(nullptr, &X11HotKeys::filter, this);
    }

    void set_handler(Handler handler) override { handler_ = std::move(handler); }

    std::expected<void, std::string> register_hotkey(const HotKey& key) override {
        GdkDisplay* gd = gdk_display_get_default();
        if (gd == nullptr || !GDK_IS_X11_DISPLAY(gd)) return std::unexpected(std::string("no X11 display for hot keys"));
        Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
        KeySym sym = keysym_of(key.key);
        if (sym == NoSymbol) return std::unexpected("unsupported hot key code " + std::to_string(key.key));
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) return std::unexpected(std::string("the keyboard has no key for the hot key"));
        unsigned mods = x_modifiers(key.modifiers);
        Window root = DefaultRootWindow(dpy);

        // A key that another client holds answers BadAccess, which arrives asynchronously: trap it here.
        gdk_x11_display_error_trap_push(gd);
        for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(dpy, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy, False);
        if (gdk_x11_display_error_trap_pop(gd) != 0) {
            for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
                XUngrabKey(dpy, code, mods | extra, root);
            return std::unexpected(std::string("the hot key is already taken by another program"));
        }
        keys_.push_back({key, code, mods});
        if (!filter_installed_) {
            int event = 0, error = 0;
            if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &event, &error)) xi_opcode_ = -1;
            gdk_window_add_filter(nullptr, &X11HotKeys::filter, this);
            filter_installed_ = true;
        }
        return {};
    }

private:
    struct Grab {
        HotKey key;
        KeyCode code;
        unsigned mods;
    };

    static bool grab_focus_change(XEvent* ev, int xi_opcode) {
        if (ev->type == FocusIn || ev->type == FocusOut)
            return ev->xfocus.mode == NotifyGrab || ev->xfocus.mode == NotifyUngrab;
        if (ev->type == GenericEvent && xi_opcode >= 0 && ev->xcookie.extension == xi_opcode && ev->xcookie.data &&
            (ev->xcookie.evtype == XI_FocusIn || ev->xcookie.evtype == XI_FocusOut)) {
            auto* fe = static_cast<XIFocusOutEvent*>(ev->xcookie.data);
            return fe->mode == XINotifyGrab || fe->mode == XINotifyUngrab;
        }
        return false;
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<X11HotKeys*>(self_ptr);
        auto* ev = static_cast<XEvent*>(xevent);
        if (grab_focus_change(ev, self->xi_opcode_)) return GDK_FILTER_REMOVE;
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        for (const auto& g : self->keys_) {
            if (ev->xkey.keycode != g.code || (ev->xkey.state & relevant) != g.mods) continue;
            if (self->handler_)
                self->handler_(g.key, ev->type == KeyPress ? HotKeyState::pressed : HotKeyState::released);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    Handler handler_;
    std::vector<Grab> keys_;
    bool filter_installed_ = false;
    int xi_opcode_ = -1;
};

}  // namespace

std::unique_ptr<HotKeyService> make_hotkey_service() { return std::make_unique<X11HotKeys>(); }

}  // namespace shell::gtk
