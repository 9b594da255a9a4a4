// Asking the window manager to close a window, as its close button or a task bar would.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "x_session.hpp"

namespace shell::testing {

void ask_window_manager_to_close(const std::string& id_text) {
    unsigned long id = std::strtoul(id_text.c_str(), nullptr, 10);
    if (id == 0) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;   // from a pager or task bar: always honoured
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

}  // namespace shell::testing
