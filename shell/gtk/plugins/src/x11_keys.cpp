// Global hot keys on X11: passive key grabs on the root window over a connection of our own, read by a GLib
// source on the main context. Each grab is made four times, with and without Caps Lock and Num Lock, because
// the X server matches the modifier state exactly.
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>

#include "shell/gtk/plugins.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace shell::gtk::plugins {
namespace {

using shell::plugins::KeyGrabber;
using shell::plugins::Shortcut;
using shell::plugins::ShortcutHandler;
using shell::plugins::ShortcutState;
namespace modifier = shell::plugins::modifier;

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The X error handler is one per process; while a grab is checked it notes the errors of our connection and
// passes every other one to the handler it replaced (GDK's).
Display* g_checked_display = nullptr;
std::atomic<int> g_grab_error{0};
XErrorHandler g_previous_handler = nullptr;

int note_grab_error(Display* d, XErrorEvent* e) {
    if (d == g_checked_display) {
        g_grab_error = e->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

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

class X11KeyGrabber;

struct XSource {
    GSource source;
    GPollFD fd;
    X11KeyGrabber* grabber;
};

class X11KeyGrabber : public KeyGrabber {
public:
    static std::expected<std::unique_ptr<KeyGrabber>, std::string> open() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return std::unexpected(std::string(
                "global shortcuts need an X11 display, and DISPLAY is not set (a Wayland session has no global key grab)"));
        Display* d = XOpenDisplay(name);
        if (!d) return std::unexpected("global shortcuts: cannot open the X display " + std::string(name));
        return std::unique_ptr<KeyGrabber>(new X11KeyGrabber(d));
    }

    ~X11KeyGrabber() override {
        ::Window root = DefaultRootWindow(dpy_);
        for (auto& [k, _] : grabs_)
            for (unsigned v : kLockVariants) XUngrabKey(dpy_, k.first, k.second | v, root);
        g_source_destroy(&source_->source);
        g_source_unref(&source_->source);
        XCloseDisplay(dpy_);
    }

    std::expected<void, std::string> grab(const Shortcut& s) override {
        KeySym sym = keysym_of(s.key);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
        if (!code) return std::unexpected("no key " + s.key + " on this keyboard");
        unsigned mods = x_modifiers(s.modifiers);
        ::Window root = DefaultRootWindow(dpy_);

        XSync(dpy_, False);
        g_checked_display = dpy_;
        g_grab_error = 0;
        g_previous_handler = XSetErrorHandler(note_grab_error);
        for (unsigned v : kLockVariants) XGrabKey(dpy_, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        XSetErrorHandler(g_previous_handler);
        g_checked_display = nullptr;
        if (int err = g_grab_error.exchange(0)) {
            for (unsigned v : kLockVariants) XUngrabKey(dpy_, code, mods | v, root);
            XSync(dpy_, False);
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

    // Runs on the main context whenever the connection has events.
    void drain() {
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != KeyPress && ev.type != KeyRelease) continue;
            auto key = std::make_pair(static_cast<KeyCode>(ev.xkey.keycode), ev.xkey.state & kModifierMask);
            bool press = ev.type == KeyPress;
            if (press) {
                auto it = grabs_.find(key);
                if (it == grabs_.end()) continue;
                // Holding the key repeats the press; the hot key fires once per press.
                if (!down_.emplace(key.first, it->second).second) continue;
                if (listener_) listener_(it->second, ShortcutState::pressed);
            } else {
                // The release comes with whatever modifiers are still held; the key alone says which it was.
                auto it = down_.find(key.first);
                if (it == down_.end()) continue;
                Shortcut s = it->second;
                down_.erase(it);
                if (listener_) listener_(s, ShortcutState::released);
            }
        }
    }

    Display* display() const { return dpy_; }

private:
    explicit X11KeyGrabber(Display* d) : dpy_(d) {
        // Without detectable repeat, a held key would send release-press pairs and look like many presses.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        static GSourceFuncs funcs = {
            [](GSource* s, gint* timeout) -> gboolean {
                *timeout = -1;
                return XPending(reinterpret_cast<XSource*>(s)->grabber->display()) > 0;
            },
            [](GSource* s) -> gboolean {
                auto* xs = reinterpret_cast<XSource*>(s);
                return (xs->fd.revents & G_IO_IN) || XPending(xs->grabber->display()) > 0;
            },
            [](GSource* s, GSourceFunc, gpointer) -> gboolean {
                reinterpret_cast<XSource*>(s)->grabber->drain();
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr, nullptr};
        source_ = reinterpret_cast<XSource*>(g_source_new(&funcs, sizeof(XSource)));
        source_->grabber = this;
        source_->fd.fd = ConnectionNumber(dpy_);
        source_->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
        g_source_add_poll(&source_->source, &source_->fd);
        g_source_attach(&source_->source, nullptr);
    }

    Display* dpy_;
    XSource* source_ = nullptr;
    ShortcutHandler listener_;
    std::map<std::pair<KeyCode, unsigned>, Shortcut> grabs_;
    std::map<KeyCode, Shortcut> down_;
};

}  // namespace

shell::plugins::KeyGrabberFactory x11_key_grabber() { return [] { return X11KeyGrabber::open(); }; }

}  // namespace shell::gtk::plugins
