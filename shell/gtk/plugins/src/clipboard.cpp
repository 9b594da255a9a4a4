// Clipboard text through GTK. The application keeps owning the selection while it runs; the text is also
// handed to a clipboard manager, where one runs, so that it outlives the application.
#include <gtk/gtk.h>

#include "shell/plugins/gtk.hpp"

namespace shell::gtk::plugins {
namespace {

class GtkClipboardText : public shell::plugins::Clipboard {
public:
    std::expected<void, std::string> write_text(const std::string& text) override {
        if (!gdk_display_get_default()) return std::unexpected(std::string("no display for the clipboard"));
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!cb) return std::unexpected(std::string("no clipboard"));
        gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_set_can_store(cb, nullptr, 0);
        gtk_clipboard_store(cb);
        return {};
    }
};

}  // namespace

std::shared_ptr<shell::plugins::Clipboard> make_clipboard() { return std::make_shared<GtkClipboardText>(); }

}  // namespace shell::gtk::plugins
