// Asking the window manager to close a window named by its id, from a connection of its own.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "x_close.hpp"
#include "x_session.hpp"

namespace shell::testing {

void ask_window_manager_to_close(const std::string& id_text) {
    unsigned long id = std::strtoul(id_text.c_str(), nullptr, 10);
    if (id == 0) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    ask_window_manager_to_close(d, id);
    XCloseDisplay(d);
}

}  // namespace shell::testing
