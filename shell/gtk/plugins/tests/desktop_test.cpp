// The Linux services for real: the hot key grabbed on a private Xvfb display and pressed through XTest, a key
// that another client holds, no display at all, the clipboard, the file manager's reveal over a private
// session bus, and the trash.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "scratch.hpp"
#include "script_engine.hpp"
#include "shell/own_environment.hpp"
#include "shell/plugins/gtk.hpp"
#include "x_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace shell::gtk::plugins {
namespace {

using shell::plugins::GlobalShortcuts;
using shell::parse_hot_key;
using shell::hot_key_from_code;
using shell::HotKeyState;
using shell::HotKeyRefusal;

// Runs the main context until `done`, or until a deadline that a busy machine does not reach.
template <class F>
bool spin_until(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Lets what is on its way arrive, for checks that nothing (more) comes.
void settle_for(std::chrono::milliseconds quiet) {
    auto until = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void press(Display* d, std::initializer_list<const char*> keys) {
    std::vector<KeyCode> codes;
    for (auto k : keys) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(k)));
    for (auto c : codes) XTestFakeKeyEvent(d, c, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
    XFlush(d);
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        auto failed = session.start();
        ASSERT_EQ(failed, "");
        // The grabber works through the X display that GDK opened.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    shell::testing::XSession session;
};

TEST_F(Desktop, HotKeyPressReachesTheHandler) {
    std::vector<std::string> seen;
    GlobalShortcuts all(x11_key_grabber(), [&](const shell::HotKey& s, HotKeyState st) {
        seen.push_back(s.text() + (st == HotKeyState::pressed ? " pressed" : " released"));
    });
    ASSERT_TRUE(all.register_shortcut(*hot_key_from_code(0x2200, 24)));

    Display* keyboard = XOpenDisplay(nullptr);
    ASSERT_TRUE(keyboard);
    press(keyboard, {"Super_L", "Shift_L", "f"});
    EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"Super+Shift+F pressed", "Super+Shift+F released"}));

    // Other modifiers, or the key alone, are not the hot key; with Num Lock on it still is.
    seen.clear();
    press(keyboard, {"Shift_L", "f"});
    press(keyboard, {"Super_L", "Control_L", "Shift_L", "f"});
    press(keyboard, {"Num_Lock"});
    press(keyboard, {"Super_L", "Shift_L", "f"});
    EXPECT_TRUE(spin_until([&] { return !seen.empty(); }));
    settle_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen, (std::vector<std::string>{"Super+Shift+F pressed", "Super+Shift+F released"}));
    press(keyboard, {"Num_Lock"});

    // Once unregistered the key is free again: nothing arrives.
    ASSERT_TRUE(all.unregister_shortcut(*hot_key_from_code(0x2200, 24)));
    seen.clear();
    press(keyboard, {"Super_L", "Shift_L", "f"});
    settle_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(seen.empty());
    XCloseDisplay(keyboard);
}

TEST_F(Desktop, HotKeyHeldByAnotherClientIsAClearFailure) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    KeyCode f = XKeysymToKeycode(other, XStringToKeysym("f"));
    XGrabKey(other, f, ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    GlobalShortcuts all(x11_key_grabber());
    auto r = all.register_shortcut(*parse_hot_key("Super+Shift+F"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "hot key Super+Shift+F is already taken by another application");
    EXPECT_EQ(r.error().reason, HotKeyRefusal::Reason::taken);
    EXPECT_FALSE(all.is_registered(*parse_hot_key("Super+Shift+F")));
    // Another key still works on the same connection.
    EXPECT_TRUE(all.register_shortcut(*parse_hot_key("Super+Shift+G")));
    XCloseDisplay(other);
}

TEST_F(Desktop, ClipboardTextRoundTrip) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto cb = make_clipboard();
    const std::string text = "/home/u/caf\xc3\xa9 notes.md";
    ASSERT_TRUE(cb->write_text(text));
    // Asked for as any other client would, without a nested wait of GTK's own (whose give-up time is fixed).
    struct Answer {
        bool done = false;
        std::optional<std::string> text;
    } answer;
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* got, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            if (got) a->text = got;
            a->done = true;
        },
        &answer);
    ASSERT_TRUE(spin_until([&] { return answer.done; }));
    EXPECT_EQ(answer.text, text);
}

// A file manager on the private session bus, served from a thread of its own (the caller blocks in its call).
class FakeFileManager {
public:
    FakeFileManager() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return ready_; });
    }
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* inv, gpointer self) {
                auto* fm = static_cast<FakeFileManager*>(self);
                GVariantIter* it = nullptr;
                const gchar* startup = nullptr;
                g_variant_get(params, "(as&s)", &it, &startup);
                const gchar* uri = nullptr;
                while (g_variant_iter_next(it, "&s", &uri)) {
                    std::lock_guard lock(fm->mutex_);
                    fm->shown_.emplace_back(uri);
                }
                g_variant_iter_free(it);
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(info);
        g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::vector<std::string> shown_;
};

TEST_F(Desktop, RevealAsksTheFileManager) {
    FakeFileManager fm;
    auto file = session.scratch() / "home/report 1.pdf";
    { std::ofstream(file) << "%PDF"; }
    auto launcher = make_launcher();
    auto r = launcher->reveal({file.string()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fm.shown(), std::vector<std::string>{"file://" + (session.scratch() / "home/report%201.pdf").string()});
}

// The first toplevel of type `type` that is on screen, or null.
GtkWidget* find_toplevel(GType type) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

TEST_F(Desktop, DialogsAnswerThroughTheirResponse) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto dialogs = make_dialogs();
    auto folder = session.scratch() / "home";

    // A folder chooser that the user accepts answers the folder; one that is cancelled answers nothing.
    std::optional<std::expected<std::vector<std::string>, std::string>> chosen;
    shell::plugins::FolderDialog d;
    d.default_path = folder.string();
    dialogs->choose(d, [&](auto r) { chosen = std::move(r); });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    settle_for(std::chrono::milliseconds(200));   // the chooser shows its folder once it has read it
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return chosen.has_value(); }));
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(**chosen, std::vector<std::string>{folder.string()});

    chosen.reset();
    dialogs->choose(d, [&](auto r) { chosen = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return (chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return chosen.has_value(); }));
    EXPECT_TRUE(*chosen && (*chosen)->empty());

    std::optional<std::expected<bool, std::string>> ok;
    shell::plugins::MessageDialog m;
    m.message = "100% %s %n done";   // no format of its own
    dialogs->message(m, [&](auto r) { ok = r; });
    GtkWidget* box = nullptr;
    ASSERT_TRUE(spin_until([&] { return (box = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    EXPECT_STREQ(text, "100% %s %n done");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_TRUE(spin_until([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok && **ok);

    // GTK's settings hold the private session bus, which ends with the test; its end must not end this process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

// A default application of the scratch home that notes, a line at a time, what `record` expands to when it is
// asked to open something: by default what it was asked to open.
std::filesystem::path install_recorder(const std::filesystem::path& home, const std::string& record = "\"$@\"") {
    auto log = home / "opened.log";
    auto script = home / "recorder.sh";
    { std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' " << record << " >> '" << log.string() << "'\n"; }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home / ".local/share/applications");
    std::ofstream(home / ".local/share/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\n"
        << "MimeType=inode/directory;x-scheme-handler/https;\n";
    std::ofstream(home / ".config/mimeapps.list")
        << "[Default Applications]\ninode/directory=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
    return log;
}

std::vector<std::string> lines_of(const std::filesystem::path& p, std::size_t want) {
    std::vector<std::string> lines;
    test_support::eventually(
        [&] {
            lines.clear();
            std::ifstream in(p);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            return lines.size() >= want;
        },
        std::chrono::seconds(30));
    return lines;
}

TEST_F(Desktop, DefaultApplicationsAndRevealWithoutAFileManager) {
    auto home = session.scratch() / "home";
    auto log = install_recorder(home);
    std::filesystem::create_directories(home / "Documents");
    { std::ofstream(home / "Documents/a.txt") << "a"; }
    auto launcher = make_launcher();
    ASSERT_TRUE(launcher->open_path((home / "Documents").string()));
    ASSERT_TRUE(launcher->open_url("https://example.org/key"));
    // No file manager on the bus: revealing opens the folder that holds the item.
    auto r = launcher->reveal({(home / "Documents/a.txt").string()});
    ASSERT_TRUE(r) << r.error();
    auto seen = lines_of(log, 3);
    std::sort(seen.begin(), seen.end());
    const std::string folder = (home / "Documents").string();   // local files reach the application as paths
    EXPECT_EQ(seen, (std::vector<std::string>{folder, folder, "https://example.org/key"}));
}

// The backend has its web processes interpret the pages' scripts through a variable of its environment; an
// application opened from the launcher starts without it, unless the user had set it.
TEST_F(Desktop, OpenedApplicationsDoNotInheritTheWebProcessesScriptEngine) {
    auto home = session.scratch() / "home";
    auto log = install_recorder(home, "\"${JSC_useJIT-unset}\"");
    auto launcher = make_launcher();

    // The user's own value stands, for the web processes and the opened application alike.
    setenv(script_jit_variable, "false", 1);
    EXPECT_FALSE(shell::set_own_variable(script_jit_variable, "true"));
    ASSERT_TRUE(launcher->open_url("https://example.org/1"));
    EXPECT_EQ(lines_of(log, 1), (std::vector<std::string>{"false"}));

    unsetenv(script_jit_variable);
    ASSERT_TRUE(shell::set_own_variable(script_jit_variable, "false"));
    ASSERT_TRUE(launcher->open_url("https://example.org/2"));
    EXPECT_EQ(lines_of(log, 2), (std::vector<std::string>{"false", "unset"}));
    unsetenv(script_jit_variable);
}

TEST(DesktopWithoutDisplay, HotKeySaysWhyItCannotGrab) {
    unsetenv("DISPLAY");
    GlobalShortcuts all(x11_key_grabber());
    auto r = all.register_shortcut(*parse_hot_key("Super+Shift+F"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Wayland"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().reason, HotKeyRefusal::Reason::unavailable);
}

TEST(DesktopWithoutDisplay, TrashMovesTheFileToTheUsersTrash) {
    test_support::Scratch s;
    auto file = s.write("home/doc.txt", "keep me");
    ASSERT_TRUE(move_to_trash(file.string()));
    EXPECT_FALSE(std::filesystem::exists(file));
    auto trashed = s.root() / "home/.local/share/Trash/files/doc.txt";
    EXPECT_EQ(test_support::Scratch::read(trashed), "keep me");
    EXPECT_TRUE(std::filesystem::exists(s.root() / "home/.local/share/Trash/info/doc.txt.trashinfo"));
    auto missing = move_to_trash((s.root() / "home/none.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace shell::gtk::plugins
