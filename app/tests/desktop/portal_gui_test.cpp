// The hot key in a Wayland session, through the desktop's global-shortcuts portal: varlo-desktop for real under
// weston with XWayland, the real xdg-desktop-portal on the session's bus in front of the tests' own backend
// (portal/), which writes down what it is asked to bind and activates a shortcut when the test asks; the page
// read through the accessibility tree, keys typed through XWayland.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <vector>

#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "scratch.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

constexpr const char* kFrontend = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.varlotest";
const std::string kBound = "[global-shortcut] Super+Shift+F goes through the desktop's global-shortcuts portal";

std::string name_owner(const std::string& name) {
    std::string out = output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                "org.freedesktop.DBus.GetNameOwner string:" + name + " 2>/dev/null");
    auto at = out.find("string \"");
    if (at == std::string::npos) return {};
    at += 8;
    return out.substr(at, out.find('"', at) - at);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A Wayland desktop whose portal has the tests' global-shortcuts backend behind it, answering a binding as
// `answer` says ("bind", "cancel"); with `backend` false the portal has no backend, and so no global shortcuts.
class PortalDesktop {
public:
    explicit PortalDesktop(const char* answer = "bind", bool backend = true) {
        failure_ = x.start_wayland();
        if (failure_.empty()) failure_ = x.start_accessibility_bus();
        if (!failure_.empty()) return;
        ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
        ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
        ::setenv("VARLO_STANDIN_LOG", engine_log().c_str(), 1);
        ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
        ::setenv("VARLO_TEST_PORTAL_LOG", portal_log().c_str(), 1);
        ::setenv("VARLO_TEST_PORTAL_ANSWER", answer, 1);
        // The portal takes its backends from this folder, and the one for this desktop by its name.
        const fs::path none = x.scratch() / "no-portals";
        fs::create_directories(none);
        ::setenv("XDG_DESKTOP_PORTAL_DIR", backend ? VARLO_TEST_PORTAL_DIR : none.c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "varlo-test", 1);
        if (backend) {
            if (!x.start_program({VARLO_TEST_PORTAL_BACKEND}, x.scratch() / "backend.log") ||
                !eventually([] { return !name_owner(kBackendName).empty(); })) {
                failure_ = "the shortcuts backend did not come up: " + file_text(x.scratch() / "backend.log");
                return;
            }
        }
        if (!start_portal()) failure_ = "xdg-desktop-portal did not come up: " + portal_output();
    }
    const std::string& failure() const { return failure_; }

    // The real portal, as the desktop would start it; true once it owns its name.
    bool start_portal() {
        const std::string before = name_owner("org.freedesktop.portal.Desktop");
        portal_ = x.start_program({kFrontend, "--verbose"}, x.scratch() / "portal.log");
        return portal_ && eventually([&] {
                   const std::string now = name_owner("org.freedesktop.portal.Desktop");
                   return !now.empty() && now != before;
               });
    }
    void stop_portal() {
        x.stop(portal_);
        portal_ = 0;
    }

    // The backend's record, one line a call: "create-session", "bind", "close", "activate" and their fields.
    std::vector<std::vector<std::string>> calls(const std::string& kind) const {
        std::vector<std::vector<std::string>> out;
        std::istringstream lines(file_text(portal_log()));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
            if (!fields.empty() && fields[0] == kind) out.push_back(fields);
        }
        return out;
    }
    // The desktop's activation of a bound shortcut, as a press of its keys would be; how many sessions had it.
    int activate(const std::string& id, const std::string& token) const {
        std::string out = output_of("dbus-send --session --print-reply --dest=" + std::string(kBackendName) +
                                    " /org/varlo/test org.varlo.test.ShortcutsPortal.Activate string:" + id +
                                    " string:" + token + " 2>&1");
        auto at = out.find("uint32 ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
    }

    // The user's answer to the desktop's dialog, on a desktop that asks ("ask"); whether a binding waited for it.
    bool answer(const std::string& how) const {
        std::string out = output_of("dbus-send --session --print-reply --dest=" + std::string(kBackendName) +
                                    " /org/varlo/test org.varlo.test.ShortcutsPortal.Answer string:" + how + " 2>&1");
        return out.find("boolean true") != std::string::npos;
    }

    fs::path engine_log() const { return x.scratch() / "engine.log"; }
    fs::path portal_log() const { return x.scratch() / "portal-calls.log"; }
    fs::path app_log() const { return x.scratch() / "varlo-desktop.log"; }
    std::string app_output() const { return file_text(app_log()); }
    std::string portal_output() const { return file_text(x.scratch() / "portal.log"); }
    // For a failure's message.
    std::string report() const {
        return "varlo-desktop said:\n" + app_output() + "\nthe backend was asked:\n" + file_text(portal_log());
    }

    shell::testing::XSession x;

private:
    std::string failure_;
    pid_t portal_ = 0;
};

// The program, up once its page has loaded (it asks for recent files at once).
struct Running {
    explicit Running(PortalDesktop& d) : desk(d), app(VARLO_DESKTOP, d.app_log()) {}
    bool up() {
        return eventually([&] {
            return !app.running() || file_text(desk.engine_log()).find(R"(["search","","--json","--limit","20"])") !=
                                         std::string::npos;
        }) && app.running();
    }
    std::string tray_item() const { return "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1"; }
    // Picks a tray menu item: 2 "Settings...", 4 "Quit".
    void tray_menu(int id) {
        output_of("dbus-send --session --print-reply --reply-timeout=60000 --dest=" + tray_item() +
                  " /MenuBar com.canonical.dbusmenu.Event int32:" + std::to_string(id) +
                  " string:clicked variant:int32:0 uint32:0 2>&1");
    }
    void quit() { tray_menu(4); }
    PortalDesktop& desk;
    Program app;
};

// Whether another X client may grab Super+Shift+F on the root window: it may not while the program holds it.
bool x11_hot_key_free(Desk& desk) {
    static int failed;
    failed = 0;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        failed = e->error_code;
        return 0;
    });
    Display* d = desk.display();
    const KeyCode f = desk.physical_f();
    XGrabKey(d, f, ShiftMask | Mod4Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XUngrabKey(d, f, ShiftMask | Mod4Mask, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(previous);
    return failed == 0;
}

// Bound through the portal with the application's own id and words: the desktop's activation shows the panel
// with the keyboard in its field, the next one hides it, and quitting closes the portal's session.
TEST(PortalHotKey, IsBoundThroughThePortalAndTogglesThePanelWithTheFocus) {
    PortalDesktop d;
    ASSERT_EQ(d.failure(), "");
    Running r(d);
    ASSERT_TRUE(r.up()) << d.report();
    ASSERT_TRUE(eventually([&] { return d.app_output().find(kBound) != std::string::npos; })) << d.report();
    EXPECT_EQ(count(d.app_output(), "[global-shortcut]"), 1u) << d.report();

    auto binds = d.calls("bind");
    ASSERT_EQ(binds.size(), 1u) << d.report();
    ASSERT_GE(binds[0].size(), 5u) << d.report();
    EXPECT_EQ(binds[0][2], "toggle-panel");
    EXPECT_EQ(binds[0][3], "Show or hide the varlo panel");
    EXPECT_EQ(binds[0][4], "SHIFT+LOGO+f");
    const std::string session = binds[0][1];
    ASSERT_EQ(d.calls("create-session").size(), 1u) << d.report();

    Desk desk;
    ASSERT_TRUE(desk.ok());
    // The portal's road leaves the X11 keys alone.
    EXPECT_TRUE(x11_hot_key_free(desk)) << d.report();

    PageReader page(r.app.pid(), "varlo");
    const std::string token = "varlo-test-activation-1";
    ASSERT_EQ(d.activate("toggle-panel", token), 1) << d.report();
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.report();
    const Window panel = desk.window_named("varlo");
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); })) << desk.focus_report() << "\n" << d.report();
    // The panel presented itself with the desktop's token for this activation.
    EXPECT_NE(desk.property(panel, "_NET_STARTUP_ID").find(token), std::string::npos)
        << desk.property(panel, "_NET_STARTUP_ID");
    ASSERT_TRUE(eventually([&] { return page.query().has_value(); })) << page.describe();
    // Typed on weston's keyboard, as a user of the Wayland desktop types.
    Desk keyboard(d.x.host_display().c_str());
    ASSERT_TRUE(keyboard.ok());
    keyboard.type("notes");
    EXPECT_TRUE(eventually([&] { return page.query() == std::optional<std::string>("notes"); }))
        << "the field holds \"" << page.query().value_or("(unreadable)") << "\"; " << desk.focus_report();

    ASSERT_EQ(d.activate("toggle-panel", "varlo-test-activation-2"), 1) << d.report();
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.report();

    r.quit();
    ASSERT_TRUE(eventually([&] { return !r.app.running(); })) << d.report();
    EXPECT_EQ(r.app.exit_code(), std::optional<int>(0));
    auto closes = d.calls("close");
    ASSERT_EQ(closes.size(), 1u) << d.report();
    EXPECT_EQ(closes[0][1], session);
}

// A portal that goes away and comes back (the desktop's portal restarted) gets the hot key bound again, and its
// activations work as before.
TEST(PortalHotKey, IsBoundAgainWhenThePortalComesBack) {
    PortalDesktop d;
    ASSERT_EQ(d.failure(), "");
    Running r(d);
    ASSERT_TRUE(r.up()) << d.report();
    ASSERT_TRUE(eventually([&] { return d.calls("bind").size() == 1; })) << d.report();

    d.stop_portal();
    ASSERT_TRUE(eventually([&] { return d.app_output().find("the desktop's portal left the session bus") != std::string::npos; }))
        << d.report();
    ASSERT_TRUE(d.start_portal()) << d.portal_output();
    ASSERT_TRUE(eventually([&] { return count(d.app_output(), kBound) == 2; })) << d.report();
    auto binds = d.calls("bind");
    ASSERT_EQ(binds.size(), 2u) << d.report();
    EXPECT_NE(binds[0][1], binds[1][1]) << "the same session was bound twice";

    Desk desk;
    ASSERT_TRUE(desk.ok());
    EXPECT_GE(d.activate("toggle-panel", "varlo-test-activation-3"), 1) << d.report();
    EXPECT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.report();
    EXPECT_TRUE(r.app.running());
}

// Where the portal cannot bind the hot key, the X11 grab does, and the program says once why.
struct FallBack {
    const char* name;
    const char* answer;
    bool backend;
    const char* said;
};

void PrintTo(const FallBack& f, std::ostream* os) { *os << f.name; }

class PortalFallBack : public ::testing::TestWithParam<FallBack> {};

TEST_P(PortalFallBack, ToTheX11GrabAndSaysWhy) {
    PortalDesktop d(GetParam().answer, GetParam().backend);
    ASSERT_EQ(d.failure(), "");
    Running r(d);
    ASSERT_TRUE(r.up()) << d.report();
    const std::string said = std::string("[global-shortcut] Super+Shift+F goes through an X11 key grab: ") + GetParam().said;
    ASSERT_TRUE(eventually([&] { return d.app_output().find(said) != std::string::npos; })) << d.report();
    EXPECT_EQ(count(d.app_output(), "[global-shortcut]"), 1u) << d.report();

    Desk desk;
    ASSERT_TRUE(desk.ok());
    ASSERT_FALSE(x11_hot_key_free(desk)) << "the program holds no X11 grab\n" << d.report();
    // XWayland passes the grabbed keys on while one of its windows has the focus, which the panel is when shown.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.report();
    const Window panel = desk.window_named("varlo");
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); })) << desk.focus_report();
    desk.hot_key();
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.report();
}

// The user takes a while in the desktop's dialog, then declines, and another program holds the X11 key: the
// program runs on without the hot key, says so once, and the settings window's hot-key row, which said it was
// active until then, says it is taken, as where the X11 grab is the road.
TEST(PortalHotKey, DeclinedLaterWithTheX11KeyTakenRunsOnAndSaysSoInSettings) {
    PortalDesktop d("ask");
    ASSERT_EQ(d.failure(), "");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    desk.take_hot_key();
    Running r(d);
    ASSERT_TRUE(r.up()) << d.report();
    ASSERT_TRUE(eventually([&] { return d.calls("bind").size() == 1; })) << d.report();

    r.tray_menu(2);
    PageReader settings(r.app.pid(), "varlo Settings");
    auto row_says = [&](const std::string& words) {
        Node doc = settings.document();
        return doc && doc.find([&](const Node& n) {
            return n.text().find(words) != std::string::npos || n.name().find(words) != std::string::npos;
        });
    };
    // The sections ask for their data in their order, and the answers come in that order: once Launch at Login
    // is drawn, the hot-key row has its answer, and says nothing of a missing hot key.
    ASSERT_TRUE(eventually([&] { return settings.shows_text("Launch at Login"); })) << settings.describe();
    EXPECT_FALSE(row_says("Taken by another application")) << d.report();

    ASSERT_TRUE(d.answer("cancel")) << d.report();
    const std::string said =
        "[lib] running without the global hot key: Super+Shift+F is not bound: the user declined the shortcut in the "
        "desktop's dialog, and there is no X11 key grab either: hot key Super+Shift+F is already taken by another "
        "application; the tray icon opens the panel";
    ASSERT_TRUE(eventually([&] { return d.app_output().find(said) != std::string::npos; })) << d.report();
    EXPECT_EQ(count(d.app_output(), "running without the global hot key"), 1u) << d.report();
    EXPECT_TRUE(eventually([&] { return row_says("Taken by another application"); }))
        << settings.describe() << "\n" << d.report();
    EXPECT_TRUE(r.app.running()) << d.report();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalFallBack,
    ::testing::Values(FallBack{"Declined", "cancel", true, "the user declined the shortcut in the desktop's dialog"},
                      FallBack{"NoInterface", "bind", false, "the desktop's portal has no global shortcuts"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
