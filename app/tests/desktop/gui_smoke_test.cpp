// varlo-desktop for real under its own Xvfb display, window manager and session bus, with the stand-in engine
// beside it, driven as a user drives it: keys and clicks through the X server, the tray through its D-Bus
// interface, and what the page shows read through the accessibility tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "scratch.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

// With crash reporting off (an empty DSN), and on, pointed at a loopback address where nothing listens.
class DesktopGui : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopGui, StartsWithHiddenWindowsTrayAndHotKeyAndQuits) {
    Desktop d(false, GetParam());
    ASSERT_EQ(d.failure(), "");
    Running r(d);
    ASSERT_GT(r.app.pid(), 0);
    ASSERT_TRUE(r.up()) << d.app_output();
    Desk desk;
    ASSERT_TRUE(desk.ok());

    // Neither window is shown at the start (both X windows exist, unmapped).
    EXPECT_FALSE(desk.viewable(desk.window_named("varlo")));
    EXPECT_FALSE(desk.viewable(desk.window_named("varlo Settings")));

    // The hot key shows the panel, floating above the others, out of the task bar and on every workspace, with
    // the keyboard focus; pressing it again hides it.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    EXPECT_TRUE(eventually([&] { return desk.has_focus(panel); }));
    std::string state = desk.property(panel, "_NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    auto on_all_desktops = [&] { return desk.property(panel, "_NET_WM_DESKTOP").find("4294967295") != std::string::npos; };
    EXPECT_TRUE(eventually(on_all_desktops));
    desk.hot_key();
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();
    // Hidden, not gone (the window manager hands it back to the root window meanwhile).
    EXPECT_TRUE(eventually([&] { return desk.window_named("varlo") == panel; }));

    // A left click on the tray item (its activation) shows the panel, and the hot key hides it again.
    d.tray_click(r.app.pid());
    EXPECT_TRUE(eventually([&] { return desk.viewable(panel) && desk.has_focus(panel); })) << d.app_output();
    desk.hot_key();
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();

    // Shown again by the hot key, the panel hides as soon as the settings window takes the focus.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(panel) && desk.has_focus(panel); }))
        << "shown " << desk.viewable(panel) << ", " << desk.focus_report() << d.app_output();
    EXPECT_TRUE(eventually(on_all_desktops));
    d.tray_menu(r.app.pid(), 2);
    EXPECT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo Settings")); })) << d.app_output();
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();

    // "Quit" answers the tray host's call, then the program ends with code 0.
    int status = -1;
    std::string answer = d.tray_menu(r.app.pid(), 4, &status);
    EXPECT_EQ(status, 0) << answer;
    EXPECT_NE(answer.find("method return"), std::string::npos) << answer;
    ASSERT_TRUE(eventually([&] { return !r.app.running(); })) << d.app_output();
    EXPECT_EQ(r.app.exit_code(), std::optional<int>(0)) << d.app_output();
}

INSTANTIATE_TEST_SUITE_P(CrashReporting, DesktopGui,
                         ::testing::Values("", "http://c7d2a9e04b6f1538d0e9a7c2b4f6081d@127.0.0.1:9/1000000000000001"),
                         [](const auto& info) { return info.index == 0 ? std::string("off") : std::string("on"); });

// The whole road of a search, as a user goes it.
TEST(DesktopRoad, HotKeyTypeChooseOpenTrashClickAwayAndBackAgain) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    write_file(d.home / "notes/alpha-one.txt", "the first alpha note\n");
    write_file(d.home / "notes/alpha-two.txt", "the second alpha note\n");
    write_file(d.home / "notes/junk-draft.txt", "nothing worth keeping\n");
    d.index_folder(d.home / "notes");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    const Window other = desk.open_other_window("another program");
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");

    // The hot key: the panel shows with the keyboard focus, in X and in GTK, and the query field has it.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    // Typed at once: every letter lands in the query field.
    desk.type("alpha");
    EXPECT_TRUE(eventually([&] { return page.query() == "alpha"; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(eventually([&] { return page.active() && page.query_focused(); }));

    // The engine is asked with the search's argument list, and the rows appear, the first one selected.
    EXPECT_TRUE(eventually([&] { return d.engine_called_with(R"(["search","alpha","--json","--limit","30","--no-semantic"])"); }))
        << file_text(d.engine_log());
    ASSERT_TRUE(eventually([&] { return page.rows().size() == 2; })) << page.rows().size();
    EXPECT_TRUE(page.rows()[0].selected);

    // The down arrow selects the second row, and the preview shows that file's text.
    desk.key({"Down"});
    ASSERT_TRUE(eventually([&] {
        auto rows = page.rows();
        return rows.size() == 2 && !rows[0].selected && rows[1].selected;
    }));
    const std::string second = page.rows()[1].text;
    const bool second_is_two = second.find("alpha-two.txt") != std::string::npos;
    ASSERT_TRUE(second_is_two || second.find("alpha-one.txt") != std::string::npos) << "row text: [" << second << "]";
    const fs::path chosen = d.home / "notes" / (second_is_two ? "alpha-two.txt" : "alpha-one.txt");
    EXPECT_TRUE(eventually([&] { return page.shows_text(second_is_two ? "the second alpha note" : "the first alpha note"); }));

    // Enter opens it with the default application of text files, and the panel goes.
    desk.key({"Return"});
    EXPECT_TRUE(eventually([&] { return file_text(d.opened_log()) == chosen.string() + "\n"; })) << file_text(d.opened_log());
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); }));
    EXPECT_TRUE(eventually([&] { return d.engine_called_with(R"(["track",")" + chosen.string() + R"(","--action","open"])"); }));

    // Shown again: the query starts empty. A scratch file found by its name goes to the trash through the
    // action panel.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); }));
    desk.type("junk");
    ASSERT_TRUE(eventually([&] { return page.query() == "junk"; })) << page.query().value_or("(unreadable)");
    ASSERT_TRUE(eventually([&] { return listed(page) == Names{"junk-draft.txt"}; })) << testing::PrintToString(listed(page));
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(page.element(ATSPI_ROLE_MENU, "Actions")); }));
    desk.key({"Control_L", "BackSpace"});
    EXPECT_TRUE(eventually([&] { return !fs::exists(d.home / "notes/junk-draft.txt"); }));
    EXPECT_TRUE(fs::exists(d.home / ".local/share/Trash/files/junk-draft.txt"));
    // Gone from the list, also when the answer to the whole query comes after the trashing (the rows above may
    // be those of a part of it, "ju") and lists the file again, as the engine still knows it.
    EXPECT_TRUE(eventually([&] { return page.rows().empty(); })) << page.rows().size() << " rows";

    // A click into another program's window takes the focus, and the panel hides.
    auto [ox, oy, ow, oh] = desk.geometry(other);
    desk.click_at(ox + ow / 2, oy + oh / 2);
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();
    EXPECT_TRUE(desk.has_focus(other));

    // The hot key again: the panel has the focus and an empty query, and typing starts a new one.
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); }));
    EXPECT_TRUE(eventually([&] { return page.query() == ""; })) << page.query().value_or("(unreadable)");
    desk.type("two");
    EXPECT_TRUE(eventually([&] { return page.query() == "two"; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(r.app.running()) << d.app_output();
}

// A file trashed while the answer to the query is still on its way stays out of the list when that answer, made
// before the engine knew, lists it again.
TEST(DesktopRoad, ARowTrashedBeforeTheAnswerToItsQueryStaysGone) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    write_file(d.home / "notes/junk-draft.txt", "nothing worth keeping\n");
    d.index_folder(d.home / "notes");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();
    desk.type("junk");
    ASSERT_TRUE(eventually([&] { return listed(page) == Names{"junk-draft.txt"}; })) << testing::PrintToString(listed(page));
    // The engine learns of another file and answers slowly from now on; a space asks again (the page sends the
    // query again when only white space changed), and the answer to it tells by that file when it has come.
    write_file(d.home / "notes/junk-later.txt", "kept\n");
    // Older than the draft, so that the draft stays the first hit of the query: the action panel acts on the
    // answer to the query as typed, which the rows above may not be yet.
    fs::last_write_time(d.home / "notes/junk-later.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    d.index_folder(d.home / "notes");
    d.slow_engine(3s);
    desk.key({"space"});
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(page.element(ATSPI_ROLE_MENU, "Actions")); }));
    desk.key({"Control_L", "BackSpace"});
    ASSERT_TRUE(eventually([&] { return !fs::exists(d.home / "notes/junk-draft.txt"); }));
    EXPECT_TRUE(eventually([&] { return listed(page) == Names{"junk-later.txt"}; }))
        << testing::PrintToString(listed(page)) << "\n" << file_text(d.engine_log());
}

// Wherever it is shown from, the panel holds the keyboard focus, and nothing typed is lost.
TEST(DesktopPanel, HoldsTheFocusFromTheHotKeyTheTrayAndTheIndexOffer) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    // No folder is indexed: the panel offers to index the home folder.
    write_file(d.home / "letters/bcdef-reply.txt", "a reply\n");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");

    // Hot key, type at once, hot key: each time every letter lands in a field that started empty.
    for (int round = 0; round < 6; ++round) {
        desk.hot_key();
        ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); }))
            << "round " << round << ", shown " << desk.viewable(desk.window_named("varlo")) << ", "
            << desk.focus_report() << d.app_output();
        desk.type("bcdef");
        ASSERT_TRUE(eventually([&] { return page.query() == "bcdef"; }))
            << "round " << round << ": " << page.query().value_or("(unreadable)");
        desk.hot_key();
        ASSERT_TRUE(eventually([&] { return !desk.viewable(desk.window_named("varlo")); })) << round;
    }
    const Window panel = desk.window_named("varlo");

    // A left click on the tray icon, and "Show varlo".
    d.tray_click(r.app.pid());
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); }));
    desk.type("tray");
    EXPECT_TRUE(eventually([&] { return page.query() == "tray"; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(eventually([&] { return page.active(); }));
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); }));
    d.tray_menu(r.app.pid(), 1);
    ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); }));
    desk.type("show");
    EXPECT_TRUE(eventually([&] { return page.query() == "show"; })) << page.query().value_or("(unreadable)");

    // A click on "Index Home Folder": typing still goes into the query field.
    Node offer;
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(offer = page.element(ATSPI_ROLE_PUSH_BUTTON, "Index Home Folder")); }));
    auto at = offer.centre();
    ASSERT_TRUE(at);
    desk.click_at(at->first, at->second);
    EXPECT_TRUE(eventually([&] { return d.engine_called_with(R"(["index","add-path",")" + d.home.string() + R"("])"); }))
        << file_text(d.engine_log());
    desk.type("x");
    EXPECT_TRUE(eventually([&] { return page.query() == "showx"; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(desk.has_focus(panel));
}

// A hot key that hides the panel and, at once, shows it again: the window manager's answer to the hiding (it
// hands the focus elsewhere) may come after the new showing, and the panel still keeps the focus and the keys.
TEST(DesktopPanel, KeepsTheFocusThroughAQuickHideAndShow) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); }));
    const Window panel = desk.window_named("varlo");
    // The panel may look shown and focused before the first press has hidden it: the X server's news tells.
    MapWatch watch(panel);
    ASSERT_TRUE(watch.ok());
    std::string typed;   // what the field holds when a showing so quick leaves it as it was
    for (int round = 0; round < 12; ++round) {
        watch.forget();
        desk.hot_key();
        desk.hot_key();
        ASSERT_TRUE(watch.wait_for("um")) << "round " << round << ": " << watch.news() << "\n" << d.app_output();
        ASSERT_TRUE(eventually([&] { return desk.viewable(panel) && desk.has_focus(panel); }))
            << "round " << round << "\n" << d.app_output();
        // A new letter each round, so that a letter left from the last round is not taken for this one.
        const std::string letter(1, char('a' + round));
        desk.type(letter);
        std::optional<std::string> query;
        ASSERT_TRUE(eventually([&] {
            query = page.query();
            return query == letter || query == typed + letter;
        })) << "round " << round << ": " << query.value_or("(unreadable)") << "; " << page.describe() << "\n"
            << d.app_output();
        typed = *query;
        // Still shown and focused after the letter, whatever the window manager did meanwhile.
        ASSERT_TRUE(desk.viewable(panel)) << "round " << round << "\n" << d.app_output();
        ASSERT_TRUE(eventually([&] { return desk.has_focus(panel); })) << "round " << round << "\n" << d.app_output();
    }
}

// The window manager's close (Alt+F4, or a task bar's) hides the panel; it comes back by the hot key and the tray.
TEST(DesktopPanel, ClosingHidesItAndItComesBack) {
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    desk.key({"Alt_L", "F4"});
    ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();
    EXPECT_TRUE(eventually([&] { return desk.window_named("varlo") == panel; }));

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(panel) && desk.has_focus(panel); })) << d.app_output();
    desk.ask_window_manager_to_close(panel);
    ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); })) << d.app_output();

    d.tray_menu(r.app.pid(), 1);
    EXPECT_TRUE(eventually([&] { return desk.viewable(panel) && desk.has_focus(panel); })) << d.app_output();
    EXPECT_TRUE(r.app.running()) << d.app_output();
}

// The hot key is a place on the keyboard: the key of F on the US layout, whatever layout is chosen, before the
// start or while the program runs.
TEST(DesktopHotKey, IsThePhysicalKeyOnEveryLayout) {
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    Desk desk;   // learns the key of F while the layout is the US one
    ASSERT_TRUE(desk.ok());
    ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    for (const char* layout : {"-layout us -variant dvorak", "-layout fr", "-layout us"}) {
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0) << layout;
        const bool shown = desk.viewable(panel);
        desk.hot_key();
        EXPECT_TRUE(eventually([&] { return desk.viewable(panel) != shown; })) << layout << "\n" << d.app_output();
    }
}

// Under a Wayland session the program asks for X11 itself (XWayland), so that the hot key works.
TEST(DesktopStart, UnderAWaylandSessionTheWindowsGoThroughX11) {
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    const std::string wayland = d.x.start_wayland_compositor();
    ASSERT_FALSE(wayland.empty()) << "weston did not start";
    ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    ::unsetenv("GDK_BACKEND");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    desk.hot_key();
    EXPECT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.app_output();
}

// Where there is no X11 display at all, the program runs without the hot key and says so once; the tray still
// opens the panel.
TEST(DesktopStart, WithoutAnX11DisplayItRunsWithoutTheHotKey) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    const std::string wayland = d.x.start_wayland_compositor();
    ASSERT_FALSE(wayland.empty()) << "weston did not start";
    ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    ::unsetenv("GDK_BACKEND");
    ::unsetenv("DISPLAY");
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    const std::string said = "[lib] running without the global hot key: global shortcuts need an X11 display";
    std::string out = d.app_output();
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos) << out;

    PageReader page(r.app.pid(), "varlo");
    d.tray_menu(r.app.pid(), 1);
    EXPECT_TRUE(eventually([&] { return page.query().has_value(); })) << d.app_output();
    EXPECT_TRUE(r.app.running()) << d.app_output();
}

TEST(DesktopStart, AnUnreadableCrashReportDsnStopsTheStartBeforeAnyWindow) {
    test_support::Scratch folder;   // HOME and the XDG folders in it
    const fs::path& scratch = folder.root();
    ::setenv("VARLO_CRASH_REPORT_DSN", "not a dsn", 1);
    ::unsetenv("DISPLAY");
    Program app(VARLO_DESKTOP, scratch / "log");
    ASSERT_TRUE(eventually([&] { return !app.running(); }));
    EXPECT_EQ(app.exit_code(), std::optional<int>(1));
    EXPECT_NE(file_text(scratch / "log").find("invalid value for DSN"), std::string::npos) << file_text(scratch / "log");
}

// Hiding the panel hands the keyboard to the window manager's choice without a moment where the focus is nobody's:
// the X server drops every key while it is, and a hot key pressed at once to show the panel again would be lost.
TEST(DesktopPanel, HidingLeavesTheKeyboardToSomeoneAtEveryMoment) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    for (int round = 0; round < 8; ++round) {
        desk.hot_key();
        ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << round;
        const Window panel = desk.window_named("varlo");
        desk.hot_key();
        // Watched as closely as the test can until the window manager has given the focus to a window of its
        // choice (not the panel, and not the pointer's root that the X server falls back to).
        bool nobodys = false, chosen = false;
        for (const auto until = std::chrono::steady_clock::now() + kPatience;
             !chosen && std::chrono::steady_clock::now() < until;) {
            Window f = 0;
            int revert = 0;
            XGetInputFocus(desk.display(), &f, &revert);
            if (f == None) nobodys = true;
            chosen = f != None && f != PointerRoot && !desk.viewable(panel) && !desk.has_focus(panel);
        }
        ASSERT_TRUE(chosen) << round << ", " << desk.focus_report();
        EXPECT_FALSE(nobodys) << "round " << round << ": the focus was nobody's after the panel hid";
    }
}

}  // namespace

namespace {

// The stand-in engines that do index work (a sync, a rebuild, an added folder) and still run, by their command
// lines: none may be left once the work is over.
std::vector<std::string> index_work_running(const Desktop& d) {
    const std::string ours = "VARLO_STANDIN_DIR=" + (d.x.scratch() / "standin").string() + '\0';
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string cmdline = file_text(e.path() / "cmdline");
        if (cmdline.rfind(kStandin + '\0', 0) != 0 || cmdline.find(std::string("\0index\0", 7)) == std::string::npos)
            continue;
        // Another test's desktop may run beside this one.
        if (file_text(e.path() / "environ").find(ours) == std::string::npos) continue;
        found.push_back(e.path().filename().string() + ": " + cmdline);
    }
    return found;
}

// Whether some object of the page holds these words, in its text or as its name (WebKit names some inline
// objects by their words and gives them no text).
bool shows_words(const PageReader& page, const std::string& words) {
    Node doc = page.document();
    return doc && doc.find([&](const Node& n) {
        return n.text().find(words) != std::string::npos || n.name().find(words) != std::string::npos;
    });
}

// A folder of files that the stand-in engine reads a second each (as a real engine reads a large home folder),
// so that indexing it takes 45 s.
void forty_five_files(const fs::path& folder) {
    for (int i = 0; i < 45; ++i) write_file(folder / ("paper-" + std::to_string(i) + ".txt"), "a paper\n");
}

// "Index Home Folder" on a home whose first indexing takes 45 s, longer than the engine's quick runs may take:
// the offer shows its work until the end, and then the files are found.
TEST(DesktopIndexing, AFirstIndexingOfFortyFiveSecondsFromTheOfferSucceeds) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    forty_five_files(d.home / "papers");
    ::setenv("VARLO_STANDIN_MS_PER_FILE", "1000", 1);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();

    Node offer;
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(offer = page.element(ATSPI_ROLE_PUSH_BUTTON, "Index Home Folder")); }))
        << page.describe();
    auto at = offer.centre();
    ASSERT_TRUE(at);
    const auto clicked = std::chrono::steady_clock::now();
    desk.click_at(at->first, at->second);
    auto busy = [&] { return static_cast<bool>(page.element(ATSPI_ROLE_PROGRESS_BAR, "Indexing")); };
    ASSERT_TRUE(eventually(busy)) << page.describe() << "\n" << d.app_output();
    // The work shows until it ends, however long it takes.
    ASSERT_TRUE(eventually([&] { return !busy(); }, 240s)) << d.app_output();
    const auto took = std::chrono::steady_clock::now() - clicked;
    EXPECT_FALSE(page.shows_text("Setup failed")) << "after " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                                                  << " s\n" << d.app_output();
    EXPECT_GE(took, 44s) << "the engine did not take its time";
    EXPECT_TRUE(d.engine_called_with(R"(["index","add-path",")" + d.home.string() + R"("])")) << file_text(d.engine_log());
    EXPECT_TRUE(d.engine_called_with(R"(["index","sync"])")) << file_text(d.engine_log());
    EXPECT_EQ(index_work_running(d), std::vector<std::string>{});

    // The files are found.
    desk.type("paper");
    EXPECT_TRUE(eventually([&] { return !page.rows().empty(); })) << page.describe() << "\n" << file_text(d.engine_log());
}

// The first sync of an index that knows its folder but no file yet, then "Rebuild Index" in the settings window,
// each taking 45 s: the settings window follows the sync to its end and the rebuild ends saying so, with the new
// figures.
TEST(DesktopIndexing, TheFirstSyncAndARebuildOfFortyFiveSecondsShowTheirWorkAndSucceed) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    forty_five_files(d.home / "papers");
    write_file(d.x.scratch() / "standin/state.json",
               R"({"scan_paths":[")" + (d.home / "papers").string() + R"("],"files":[]})");
    ::setenv("VARLO_STANDIN_MS_PER_FILE", "1000", 1);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    d.tray_menu(r.app.pid(), 2);
    PageReader settings(r.app.pid(), "varlo Settings");
    ASSERT_TRUE(eventually([&] { return settings.shows_text("Scan Paths"); })) << settings.describe() << d.app_output();

    // The background's first sync of the empty index began before the window was shown: the window shows it
    // while it runs, and its end after the 45 s it took.
    ASSERT_TRUE(eventually([&] { return settings.shows_text("Sync: Starting initial sync..."); }))
        << d.app_output();
    EXPECT_FALSE(index_work_running(d).empty()) << "the sync had ended already";
    ASSERT_TRUE(eventually([&] { return settings.shows_text("Sync: Initial sync"); }, 240s)) << d.app_output();
    EXPECT_TRUE(settings.shows_text("Sync: Initial sync complete")) << d.app_output();
    EXPECT_EQ(index_work_running(d), std::vector<std::string>{});

    // Rebuild Index, confirmed: the section lies below the window's fold, and the wheel brings it up.
    const Window window = desk.window_named("varlo Settings");
    auto press = [&](const char* label) {
        Node b;
        std::optional<std::pair<int, int>> at;
        auto [wx, wy, ww, wh] = desk.geometry(window);
        EXPECT_TRUE(eventually([&] {
            b = settings.element(ATSPI_ROLE_PUSH_BUTTON, label);
            at = b ? b.centre() : std::nullopt;
            if (at && at->second > wy && at->second < wy + wh - 10) return true;
            XTestFakeMotionEvent(desk.display(), -1, wx + ww / 2, wy + wh / 2, CurrentTime);
            XTestFakeButtonEvent(desk.display(), 5, True, CurrentTime);
            XTestFakeButtonEvent(desk.display(), 5, False, CurrentTime);
            XFlush(desk.display());
            return false;
        })) << label << ": " << settings.describe();
        if (at) desk.click_at(at->first, at->second);
    };
    press("Rebuild Index");
    press("Confirm rebuild");
    const auto confirmed = std::chrono::steady_clock::now();
    auto busy = [&] { return static_cast<bool>(settings.element(ATSPI_ROLE_PUSH_BUTTON, "Rebuilding...")); };
    ASSERT_TRUE(eventually(busy)) << settings.describe();
    ASSERT_TRUE(eventually([&] { return !busy(); }, 240s)) << d.app_output();
    const auto took = std::chrono::steady_clock::now() - confirmed;
    EXPECT_FALSE(settings.shows_text("Reindex failed")) << d.app_output();
    EXPECT_TRUE(eventually([&] { return settings.shows_text("Index rebuilt"); })) << d.app_output();
    EXPECT_GE(took, 44s) << "the engine did not take its time";
    EXPECT_TRUE(d.engine_called_with(R"(["index","rebuild"])")) << file_text(d.engine_log());
    EXPECT_EQ(index_work_running(d), std::vector<std::string>{});
    // The refreshed figures: the rebuild is the last full reindex, which was "never" before it.
    EXPECT_TRUE(eventually([&] {
        Node doc = settings.document();
        return doc && !doc.find([](const Node& n) { return n.text().find("never") != std::string::npos; });
    })) << d.app_output();
}

// "Quit" while an engine is at work (the first sync of an empty index, here one that never ends): the engine ends
// with the program, and nothing of it is left.
TEST(DesktopIndexing, QuitWhileAnEngineIsAtWorkLeavesNoEngineBehind) {
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    write_file(d.x.scratch() / "standin/state.json",
               R"({"scan_paths":[")" + (d.home / "papers").string() + R"("],"files":[]})");
    ::setenv("VARLO_STANDIN_HANG", "index-sync", 1);
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    ASSERT_TRUE(eventually([&] { return !index_work_running(d).empty(); })) << file_text(d.engine_log());

    int status = -1;
    std::string answer = d.tray_menu(r.app.pid(), 4, &status);
    EXPECT_EQ(status, 0) << answer;
    ASSERT_TRUE(eventually([&] { return !r.app.running(); })) << d.app_output();
    EXPECT_EQ(r.app.exit_code(), std::optional<int>(0)) << d.app_output();
    EXPECT_TRUE(eventually([&] { return index_work_running(d).empty(); }, 15s))
        << testing::PrintToString(index_work_running(d));
}

// A hot key that another program already holds: the program runs on without it, says so once, and the tray
// opens the panel; the settings window's hot-key row tells.
TEST(DesktopStart, WithTheHotKeyTakenItRunsOnAndSaysSo) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    desk.take_hot_key();
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    const std::string said = "[lib] running without the global hot key: hot key Super+Shift+F is already taken by "
                             "another application; the tray icon opens the panel";
    std::string out = d.app_output();
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos) << out;

    d.tray_click(r.app.pid());
    EXPECT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << d.app_output();
    d.tray_menu(r.app.pid(), 2);
    PageReader settings(r.app.pid(), "varlo Settings");
    EXPECT_TRUE(eventually([&] { return shows_words(settings, "Taken by another application"); }))
        << settings.describe() << d.app_output();
    EXPECT_TRUE(r.app.running()) << d.app_output();
}

// A data folder on a read-only file system: the program starts and runs, its settings unsaved.
TEST(DesktopStart, OnAReadOnlyDataFolderItRuns) {
    Desktop d;
    ASSERT_EQ(d.failure(), "");
    const fs::path data = d.home / ".local/share/com.ostrel.varlo";
    write_file(data / "instance.lock", "");
    write_file(data / "settings.json", R"({"theme":"light"})");
    const std::string folder = data.string();
    Program app("/usr/bin/unshare", d.app_log(),
                {"-m", "sh", "-c",
                 "mount --bind '" + folder + "' '" + folder + "' && mount -o remount,bind,ro '" + folder + "' '" +
                     folder + "' && exec '" + std::string(VARLO_DESKTOP) + "'"});
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(eventually([&] {
        return !app.running() || (d.tray_registered(app.pid()) &&
                                  d.engine_called_with(R"(["search","","--json","--limit","20"])"));
    })) << d.app_output();
    EXPECT_TRUE(app.running()) << d.app_output();
    EXPECT_EQ(d.app_output().find("Read-only file system"), std::string::npos) << d.app_output();
}

}  // namespace
