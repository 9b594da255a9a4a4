// The tray icon on a private session bus, with the test playing the desktop's watcher and tray host: the item
// registers, a left click (Activate) is an icon event and never the menu, the menu's layout is the one given,
// and clicking an item reports its id.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.hpp"
#include "shell/gtk/tray.hpp"
#include "tray_watcher.hpp"

namespace {

using shell::testing::PrivateBus;
using shell::testing::TrayWatcher;

// The value in GVariant text form, taking it.
std::string printed(GVariant* v) {
    if (!v) return "none";
    gchar* t = g_variant_print(v, FALSE);
    std::string text = t;
    g_free(t);
    g_variant_unref(v);
    return text;
}

// Runs the default main context (the tray's) until `done` or about five seconds have passed.
template <class F>
bool spin_until(F done) {
    for (int i = 0; i < 2500 && !done(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Makes a host call while the tray's main context keeps running on this thread.
template <class F>
auto with_loop(F call) {
    std::atomic<bool> finished{false};
    decltype(call()) result{};
    std::thread t([&] {
        result = call();
        finished = true;
    });
    spin_until([&] { return finished.load(); });
    t.join();
    return result;
}

shell::TrayIconSpec spec(std::vector<std::string>& menu_events, std::vector<shell::TrayIconEvent>& icon_events) {
    shell::TrayIconSpec s;
    s.id = "main-tray";
    s.title = "varlo";
    s.width = 2;
    s.height = 1;
    s.rgba = {0x10, 0x20, 0x30, 0xff, 0x01, 0x02, 0x03, 0x80};
    s.icon_as_template = true;
    s.menu = {shell::TrayMenuItem::item("show", "Show varlo"), shell::TrayMenuItem::item("settings", "Settings..."),
              shell::TrayMenuItem::separator_item(), shell::TrayMenuItem::item("quit", "Quit")};
    s.menu_on_left_click = false;
    s.on_menu_event = [&](const std::string& id) { menu_events.push_back(id); };
    s.on_icon_event = [&](const shell::TrayIconEvent& e) { icon_events.push_back(e); };
    return s;
}

TEST(Tray, RegistersAndReportsClicksAndMenuItems) {
    if (std::system("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon not installed";
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TrayWatcher host(bus.address());
    std::vector<std::string> menu_events;
    std::vector<shell::TrayIconEvent> icon_events;
    auto service = shell::gtk::make_tray_service();
    auto icon = service->create(spec(menu_events, icon_events));
    ASSERT_TRUE(icon) << icon.error();
    ASSERT_TRUE(spin_until([&] { return !host.registered().empty(); }));
    EXPECT_EQ(host.registered().rfind("org.kde.StatusNotifierItem-", 0), 0u) << host.registered();

    // Properties the host reads: not a menu, so a left click is the item's own.
    auto prop_text = [&](const char* name) {
        return with_loop([&] {
            GVariant* v = host.property("/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
            std::string text = printed(v);
            return text;
        });
    };
    EXPECT_EQ(prop_text("ItemIsMenu"), "false");
    EXPECT_EQ(prop_text("Id"), "'main-tray'");
    EXPECT_EQ(prop_text("Menu"), "'/MenuBar'");
    // RGBA 10 20 30 ff, 01 02 03 80 become ARGB in network order.
    EXPECT_EQ(prop_text("IconPixmap"), "[(2, 1, [0xff, 0x10, 0x20, 0x30, 0x80, 0x01, 0x02, 0x03])]");

    // A left click: one press and one release of the left button, and no menu event.
    with_loop([&] {
        GVariant* r = host.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5));
        if (r) g_variant_unref(r);
        return 0;
    });
    ASSERT_TRUE(spin_until([&] { return icon_events.size() >= 2; }));
    EXPECT_EQ(icon_events[0].button, shell::MouseButton::left);
    EXPECT_EQ(icon_events[0].state, shell::MouseButtonState::down);
    EXPECT_EQ(icon_events[1].state, shell::MouseButtonState::up);
    EXPECT_TRUE(menu_events.empty());

    // The menu as the host shows it.
    std::string layout = with_loop([&] {
        GVariant* r = host.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        return printed(r);
    });
    for (const char* part : {"'Show varlo'", "'Settings...'", "<'separator'>", "'Quit'"})
        EXPECT_NE(layout.find(part), std::string::npos) << layout;
    EXPECT_LT(layout.find("Show varlo"), layout.find("Settings..."));
    EXPECT_LT(layout.find("Settings..."), layout.find("separator"));
    EXPECT_LT(layout.find("separator"), layout.find("Quit"));

    // Clicking "Quit" (id 4), a separator (3) and an id that does not exist (9).
    for (int id : {4, 3, 9}) {
        with_loop([&] {
            GVariant* r = host.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
            if (r) g_variant_unref(r);
            return 0;
        });
    }
    spin_until([&] { return !menu_events.empty(); });
    EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});
    std::string error;
    with_loop([&] {
        GVariant* r = host.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 42, -1, g_variant_new_strv(nullptr, 0)), &error);
        if (r) g_variant_unref(r);
        return 0;
    });
    EXPECT_NE(error.find("no such item"), std::string::npos) << error;
}

}  // namespace
