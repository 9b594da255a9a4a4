// A user dragging an address from another program onto a window: the drag source's side of the X drag-and-drop
// protocol (XDND), on a connection of its own, offering the address as a URI list and as plain text.
#pragma once

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace desktop_gui {

class Drop {
public:
    Drop() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        source_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, source_, PropertyChangeMask);
    }
    Drop(const Drop&) = delete;
    ~Drop() {
        if (d_) XCloseDisplay(d_);
    }

    // Drops `text` at the screen position (x, y) onto the top-level window `target`, and waits until the window
    // has taken it (it says that it has finished). Empty on success, else what went wrong.
    std::string drop(Window target, int x, int y, const std::string& text, std::chrono::milliseconds patience) {
        if (!d_) return "no display";
        const Atom aware = atom("XdndAware");
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, target, aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) != Success ||
            n == 0) {
            if (data) XFree(data);
            return "the window takes no drops (no XdndAware)";
        }
        const long version = std::min<long>(5, long(*reinterpret_cast<Atom*>(data)));
        XFree(data);
        text_ = text;
        XSetSelectionOwner(d_, atom("XdndSelection"), source_, CurrentTime);
        send(target, "XdndEnter", {long(source_), version << 24, long(atom("text/uri-list")),
                                   long(atom("text/plain;charset=utf-8")), long(atom("UTF8_STRING"))});
        const auto until = std::chrono::steady_clock::now() + patience;
        bool dropped = false;
        auto position = [&] {
            send(target, "XdndPosition", {long(source_), 0, (long(x) << 16) | long(y), CurrentTime,
                                          long(atom("XdndActionCopy"))});
        };
        position();
        while (std::chrono::steady_clock::now() < until) {
            if (!XPending(d_)) {
                pollfd p{ConnectionNumber(d_), POLLIN, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
            } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
                if (dropped) continue;
                if (e.xclient.data.l[1] & 1) {
                    send(target, "XdndDrop", {long(source_), 0, CurrentTime, 0, 0});
                    dropped = true;
                } else {
                    position();   // not yet: the page may still be deciding
                }
            } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
                return {};
            }
        }
        return dropped ? "the window did not finish the drop" : "the window did not accept the drop";
    }

private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    void send(Window target, const char* message, std::array<long, 5> l) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(message);
        e.xclient.format = 32;
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = l[i];
        XSendEvent(d_, target, False, NoEventMask, &e);
        XFlush(d_);
    }

    // The target asks for the dragged data in one of the offered types.
    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent done{};
        done.type = SelectionNotify;
        done.requestor = r.requestor;
        done.selection = r.selection;
        done.target = r.target;
        done.time = r.time;
        done.property = None;
        const std::string body = r.target == atom("text/uri-list") ? text_ + "\r\n" : text_;
        if (r.target == atom("text/uri-list") || r.target == atom("text/plain;charset=utf-8") ||
            r.target == atom("UTF8_STRING")) {
            const Atom property = r.property != None ? r.property : r.target;
            XChangeProperty(d_, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(body.data()), int(body.size()));
            done.property = property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&done));
        XFlush(d_);
    }

    Display* d_;
    Window source_ = 0;
    std::string text_;
};

}  // namespace desktop_gui
