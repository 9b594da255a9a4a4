// The label of the shell's window that a GTK toplevel shows, kept on the toplevel itself, so that a desktop
// service (a dialog that a page opens) finds the window that asked for it. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell::gtk {

inline constexpr const char* window_label_key = "shell-window-label";

inline void set_window_label(GtkWidget* toplevel, const std::string& label) {
    g_object_set_data_full(G_OBJECT(toplevel), window_label_key, g_strdup(label.c_str()), g_free);
}

// The toplevel of the shell's window with this label, or null.
inline GtkWindow* window_labelled(const std::string& label) {
    if (label.empty()) return nullptr;
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        const auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), window_label_key));
        if (own && label == own) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

}  // namespace shell::gtk
