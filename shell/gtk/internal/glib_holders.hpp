// RAII holders for GLib objects, shared by the Linux backend and its services; a GError becomes a text here.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace shell::gtk::glib {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeChars {
    void operator()(gchar* p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GFreeChars>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A GError becomes the failure text here, at the edge.
inline std::string error_text(GError* e) { return e && e->message ? e->message : "unknown error"; }

}  // namespace shell::gtk::glib
