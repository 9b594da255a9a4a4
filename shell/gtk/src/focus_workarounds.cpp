// The work-arounds for the keyboard focus and key presses under X11: the focus that a hiding window leaves, the
// activation token a shown window carries, a loss of focus that belongs to an earlier showing, and the key press
// that the web view would lose after a hiding.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "activation.hpp"
#include "backend_internal.hpp"

namespace {

// Whether the X keyboard focus is in `gdk`'s toplevel or one of its children (GDK keeps the focus in a child).
bool x_focus_in(Display* d, Window self, Window focus) {
    const Window root = DefaultRootWindow(d);
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
        if (w == self) return true;
        Window r = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

}  // namespace

namespace shell::gtk {

// A window about to hide that holds the keyboard focus leaves it to the pointer's window, not to nobody.
//
// GTK takes the focus with "revert to parent": when the window goes, the focus falls to the window manager's
// frame with "revert to none", and to none at all when the frame goes, until the window manager gives it to some
// window. Meanwhile the X server drops every key, the hot key's presses among them: a user who hides the panel
// and at once presses the hot key again would see nothing happen. Keeping the focus where it is, but reverting
// to the pointer's root, hands the keys to the window under the pointer, and the hot key's grab on the root
// window sees them, until the window manager has chosen.
void revert_focus_to_pointer_root(GdkWindow* gdk) {
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    // Held, so that the focus cannot move between the question and the change: the change must not take the
    // focus back from a window that has just been given it.
    XGrabServer(d);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (revert != RevertToPointerRoot && x_focus_in(d, GDK_WINDOW_XID(gdk), focus))
        XSetInputFocus(d, focus, RevertToPointerRoot, CurrentTime);
    XUngrabServer(d);
    XFlush(d);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// A window shown or focused in answer to the desktop's activation (the hot key through the desktop's
// portal) carries the activation's token, the startup-notification id under XWayland: it is what lets the
// window manager hand the focus to a program that did not have it. Without a token, the time of the
// request below does that.
void GtkBackend::take_activation(NativeWindow* w) {
    const std::string& token = shell::gtk::current_activation_token();
    if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(w->window), token.c_str());
}

// The loss of the focus that a hiding causes reaches GTK only when the X server's news of it is read, which
// may be after the window has been shown again (a hot key pressed twice in a row): that loss belongs to the
// showing before, and reporting it would hide the window that has just been shown. A window that has not been
// given the focus since it was hidden can lose nothing, so such a loss is not reported.
gboolean GtkBackend::on_focus_out(GtkWidget*, GdkEvent*, NativeWindow* w) {
    if (!w->focused_since_hidden) return FALSE;
    w->backend->sink_->on_window_event(w->label, WindowEventKind::blurred);
    return FALSE;
}

// The web view handles a key press in two passes: it hands the press to the page and, when the page leaves
// it unhandled, gives the same press to GTK again with a mark that makes the view pass the next press it sees
// on to its parent. When the window is hidden before the page has answered (a hot key that hides the panel
// while its modifier keys are still on their way to the page), GTK drops that second pass for the hidden
// window and the mark stays: the first key typed after the window is shown again is passed on, and lost.
// The view's own handler declines a press only in its second pass; a declined press that the view has never
// been given is such a lost one, and it is given to the view again.
gboolean GtkBackend::on_key_press(GtkWidget*, GdkEventKey* e, NativeWindow* w) {
    const NativeWindow::KeySeen key{e->time, e->hardware_keycode, e->state, e->keyval};
    w->fresh_key = std::find(w->keys_seen.begin(), w->keys_seen.end(), key) == w->keys_seen.end();
    if (w->fresh_key) {
        w->keys_seen[w->next_key_seen] = key;
        w->next_key_seen = (w->next_key_seen + 1) % w->keys_seen.size();
    }
    return FALSE;
}

gboolean GtkBackend::on_key_press_passed_on(GtkWidget* view, GdkEventKey* e, NativeWindow* w) {
    if (!std::exchange(w->fresh_key, false)) return FALSE;
    GtkWidgetClass* cls = GTK_WIDGET_GET_CLASS(view);
    return cls->key_press_event ? cls->key_press_event(view, e) : FALSE;
}

}  // namespace shell::gtk
