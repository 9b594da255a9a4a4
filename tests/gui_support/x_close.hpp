// Asking the window manager to close a window, as its close button or a task bar would.
#pragma once

#include <X11/Xlib.h>

namespace shell::testing {

inline void ask_window_manager_to_close(Display* d, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;   // from a pager or task bar: always honoured
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

}  // namespace shell::testing
