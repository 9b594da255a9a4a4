// Native file choosers (GtkFileChooserNative, which goes through the desktop portal where there is one) and
// message dialogs. Both run without a nested main loop: the answer comes from the response signal. Each belongs
// to the window that asked for it: above it, and named for what it asks when the caller gives no title.
#include <gtk/gtk.h>

#include "shell/plugins/gtk.hpp"
#include "window_labels.hpp"

namespace shell::gtk::plugins {
namespace {

using shell::plugins::Dialogs;

struct ChooserDone {
    Dialogs::PathsDone done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ChooserDone> d(static_cast<ChooserDone*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        // Accepting a folder chooser with no entry selected chooses the folder it shows.
        if (paths.empty() && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
            if (gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) {
                paths.emplace_back(current);
                g_free(current);
            }
        }
    }
    g_object_unref(dialog);
    d->done(std::move(paths));
}

// Without a title of the caller's, the window manager would name the dialog after the program.
const char* default_title(GtkFileChooserAction action, bool multiple) {
    switch (action) {
        case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: return multiple ? "Select Folders" : "Select Folder";
        case GTK_FILE_CHOOSER_ACTION_SAVE: return "Save File";
        default: return multiple ? "Open Files" : "Open File";
    }
}

void run_chooser(GtkFileChooserAction action, const std::string& parent, const std::string& title,
                 const std::optional<std::string>& where, bool multiple, const char* accept, Dialogs::PathsDone done) {
    if (!gdk_display_get_default()) return done(std::unexpected(std::string("no display for a dialog")));
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? default_title(action, multiple) : title.c_str(),
                                                          window_labelled(parent), action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    bool placed = false;
    if (where) {
        if (g_file_test(where->c_str(), G_FILE_TEST_IS_DIR)) {
            placed = gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), where->c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* dir = g_path_get_dirname(where->c_str());
            gchar* base = g_path_get_basename(where->c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) placed = gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dir);
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), base);
            g_free(dir);
            g_free(base);
        }
    }
    // Left to itself the chooser opens on the recently used files, where no folder can be chosen.
    if (!placed) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), g_get_home_dir());
    g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), new ChooserDone{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

struct MessageDone {
    std::function<void(std::expected<bool, std::string>)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageDone> d(static_cast<MessageDone*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    d->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_YES);
}

class GtkDialogs : public Dialogs {
public:
    void choose(const shell::plugins::FolderDialog& dialog, PathsDone done) override {
        run_chooser(dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                    dialog.parent, dialog.title, dialog.default_path, dialog.multiple,
                    dialog.directory ? "_Select" : "_Open", std::move(done));
    }
    void save(const shell::plugins::SaveDialog& dialog, PathsDone done) override {
        run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, dialog.parent, dialog.title, dialog.default_path, false, "_Save",
                    std::move(done));
    }
    void message(const shell::plugins::MessageDialog& m, std::function<void(std::expected<bool, std::string>)> done) override {
        if (!gdk_display_get_default()) return done(std::unexpected(std::string("no display for a dialog")));
        GtkMessageType type = m.kind == shell::plugins::MessageKind::error     ? GTK_MESSAGE_ERROR
                              : m.kind == shell::plugins::MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                               : GTK_MESSAGE_INFO;
        // The text goes in as an argument of "%s", never as a format of its own.
        GtkWidget* d = gtk_message_dialog_new(window_labelled(m.parent), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                              m.message.c_str());
        if (!m.title.empty()) gtk_window_set_title(GTK_WINDOW(d), m.title.c_str());
        if (m.cancel_label) gtk_dialog_add_button(GTK_DIALOG(d), m.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), m.ok_label ? m.ok_label->c_str() : "_OK", GTK_RESPONSE_OK);
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        g_signal_connect(d, "response", G_CALLBACK(on_message_response), new MessageDone{std::move(done)});
        gtk_widget_show_all(d);
    }
};

}  // namespace

std::shared_ptr<shell::plugins::Dialogs> make_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace shell::gtk::plugins
