// The panel's keys and clicks on the real program, played as a person plays them: typing and Return at once,
// a click on a row or into the preview and then more typing, the action panel over an answer that empties, and
// the offer to index the home folder by keyboard alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

// Lower-case letters at a person's pace: one key each `pace`.
void type_at(Desk& desk, const std::string& text, std::chrono::milliseconds pace) {
    for (char c : text) {
        desk.type(std::string(1, c));
        std::this_thread::sleep_for(pace);
    }
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(file_text(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The middle of the listed row whose text holds `name`.
std::optional<std::pair<int, int>> row_at(const PageReader& page, const std::string& name) {
    Node list = page.element(ATSPI_ROLE_LIST_BOX, "Results");
    if (!list) return std::nullopt;
    for (auto& c : list.children()) {
        if (c.role() != ATSPI_ROLE_LIST_ITEM) continue;
        bool hit = false;
        c.each([&](const Node& n) { hit = hit || n.name().find(name) != std::string::npos || n.text().find(name) != std::string::npos; });
        if (hit) return c.centre();
    }
    return std::nullopt;
}

// The first object of the page whose text holds `part` and that has no child holding it too.
Node innermost_text(const PageReader& page, const std::string& part) {
    Node doc = page.document();
    if (!doc) return {};
    Node found;
    doc.each([&](const Node& n) {
        if (n.text().find(part) != std::string::npos) found = n;
    });
    return found;
}

int selections_in(const Node& n) {
    AtspiText* t = atspi_accessible_get_text_iface(n.get());
    if (!t) return 0;
    int count = atspi_text_get_n_selections(t, nullptr);
    g_object_unref(t);
    return count;
}

// The stand-in engines of this desktop that are answering a search or a recent-files request.
bool searches_running(const Desktop& d) {
    const std::string ours = "VARLO_STANDIN_DIR=" + (d.x.scratch() / "standin").string() + '\0';
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string cmdline = file_text(e.path() / "cmdline");
        if (cmdline.rfind(kStandin + '\0', 0) != 0 || cmdline.find(std::string("\0search\0", 8)) == std::string::npos)
            continue;
        if (file_text(e.path() / "environ").find(ours) != std::string::npos) return true;
    }
    return false;
}

// The stand-in's command line of the panel's search for a word.
std::string search_for(const std::string& word) {
    return R"(["search",")" + word + R"(","--json","--limit","30","--no-semantic"])";
}

// A home whose most recent file is not the one the person types for.
struct Invoices {
    explicit Invoices(Desktop& d) : invoice(d.home / "notes/invoice-march.txt"), recent(d.home / "notes/zebra-latest.txt") {
        write_file(invoice, "the invoice for march\n");
        write_file(recent, "written last\n");
        fs::last_write_time(invoice, fs::file_time_type::clock::now() - std::chrono::hours(48));
        d.index_folder(d.home / "notes");
    }
    fs::path invoice, recent;
};

// Shows the panel by the hot key and waits until it has the keyboard.
void show(Desktop& d, Desk& desk) {
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); }))
        << desk.focus_report() << d.app_output();
}

// Return pressed straight after the query, before its answer is listed, opens the first hit of that query: at a
// person's speed, faster, while the engine takes its time, and through the action panel.
TEST(PanelKeys, ReturnRightAfterTypingOpensTheFirstHitOfWhatWasTyped) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    Invoices files(d);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    const Window panel = [&] {
        show(d, desk);
        return desk.window_named("varlo");
    }();
    ASSERT_TRUE(eventually([&] { return listed(page) == Names{"zebra-latest.txt", "invoice-march.txt"}; }))
        << testing::PrintToString(listed(page));

    struct Way {
        const char* name;
        std::chrono::milliseconds pace;   // between the keys of the query
        std::chrono::milliseconds engine; // how long each engine run takes
        bool menu;                        // Tab, then Return on the action panel's "Open"
    };
    const Way ways[] = {
        {"at 40 ms a key", 40ms, 0ms, false},
        {"with no pause", 0ms, 0ms, false},
        {"with a slow engine", 40ms, 1500ms, false},
        {"through the action panel", 0ms, 0ms, true},
        {"through the action panel with a slow engine", 40ms, 1500ms, true},
    };
    std::size_t opened = 0;
    for (const Way& way : ways) {
        if (opened > 0) show(d, desk);
        d.slow_engine(way.engine);
        type_at(desk, "invoice", way.pace);
        if (way.menu) desk.key({"Tab"});
        desk.key({"Return"});
        ASSERT_TRUE(eventually([&] { return lines_of(d.opened_log()).size() > opened; }))
            << way.name << ": nothing opened\n" << file_text(d.engine_log());
        EXPECT_EQ(lines_of(d.opened_log()).back(), files.invoice.string()) << way.name;
        opened = lines_of(d.opened_log()).size();
        EXPECT_EQ(opened, 0u + (&way - ways) + 1) << way.name << ": " << file_text(d.opened_log());
        ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); })) << way.name;
    }
}

// Return pressed while its answer is still on the way, and then the person moves on: types more, presses
// Escape, or hides the panel. Nothing opens when the answer comes, in front of them or behind their back.
TEST(PanelKeys, AReturnWaitingForItsAnswerOpensNothingOnceThePersonMovedOn) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    Invoices files(d);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    show(d, desk);
    const Window panel = desk.window_named("varlo");
    ASSERT_TRUE(eventually([&] { return listed(page).size() == 2; })) << testing::PrintToString(listed(page));

    d.slow_engine(2000ms);
    // Types more: "invoices" finds nothing, and its answer comes after the one to "invoice".
    type_at(desk, "invoice", 40ms);
    desk.key({"Return"});
    desk.type("s");
    ASSERT_TRUE(eventually([&] { return page.shows_text("No results found"); })) << testing::PrintToString(listed(page));
    EXPECT_TRUE(desk.viewable(panel));

    // Escape, on another query: "march" finds the invoice too.
    for (int i = 0; i < 8; ++i) desk.key({"BackSpace"});
    ASSERT_TRUE(eventually([&] { return page.query() == ""; })) << page.query().value_or("(unreadable)");
    type_at(desk, "march", 40ms);
    desk.key({"Return"});
    desk.key({"Escape"});
    ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); }));
    ASSERT_TRUE(eventually([&] { return d.engine_called_with(search_for("march")); })) << file_text(d.engine_log());
    ASSERT_TRUE(eventually([&] { return !searches_running(d); }));

    // The panel hidden by the hot key, on a third query, while the engine works on it (Return sent it at once).
    show(d, desk);
    type_at(desk, "inv", 40ms);
    desk.key({"Return"});
    ASSERT_TRUE(eventually([&] { return d.engine_called_with(search_for("inv")); })) << file_text(d.engine_log());
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return !desk.viewable(panel); }));
    ASSERT_TRUE(eventually([&] { return !searches_running(d); }));

    // The engine quick again, a file opened on purpose: it is the first and only one.
    d.slow_engine(0ms);
    show(d, desk);
    desk.type("zebra");
    ASSERT_TRUE(eventually([&] { return listed(page) == Names{"zebra-latest.txt"}; })) << testing::PrintToString(listed(page));
    desk.key({"Return"});
    ASSERT_TRUE(eventually([&] { return !lines_of(d.opened_log()).empty(); }));
    EXPECT_EQ(lines_of(d.opened_log()), std::vector<std::string>{files.recent.string()}) << file_text(d.opened_log());
}

// A click on a row, on a link in the Markdown preview or on the preview's text: the typing that follows goes to
// the query, Backspace included; Ctrl+A selects the query, not the preview; Ctrl+Backspace after a click on a row
// moves that row's file to the trash.
TEST(PanelKeys, TypingAfterAClickGoesToTheQuery) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    write_file(d.home / "notes/alpha-guide.md",
               "# Guide\n\nRead [the manual](https://example.invalid/manual) first.\n\nSome plain words to click on.\n");
    write_file(d.home / "notes/alpha-two.txt", "the second alpha note\n");
    d.index_folder(d.home / "notes");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    show(d, desk);
    const Window panel = desk.window_named("varlo");

    desk.type("alpha");
    ASSERT_TRUE(eventually([&] { return listed(page).size() == 2; })) << testing::PrintToString(listed(page));
    // Clicked again while it is not selected: an answer to the query that comes after the click selects the first
    // row (the rows listed may have been those of a part of the query, typed at once).
    auto click_row = [&](const std::string& name) {
        auto last = std::chrono::steady_clock::time_point{};
        ASSERT_TRUE(eventually([&] {
            for (auto& row : page.rows())
                if (row.text.find(name) != std::string::npos && row.selected) return true;
            if (std::chrono::steady_clock::now() - last < 3s) return false;
            if (auto at = row_at(page, name)) {
                desk.click_at(at->first, at->second);
                last = std::chrono::steady_clock::now();
            }
            return false;
        })) << name;
    };

    // A row.
    click_row("alpha-two.txt");
    EXPECT_TRUE(page.query_focused());
    desk.type("xy");
    EXPECT_TRUE(eventually([&] { return page.query() == "alphaxy"; })) << page.query().value_or("(unreadable)");
    desk.key({"BackSpace"});
    desk.key({"BackSpace"});
    ASSERT_TRUE(eventually([&] { return page.query() == "alpha" && listed(page).size() == 2; }))
        << page.query().value_or("(unreadable)");

    // A link in the rendered Markdown.
    click_row("alpha-guide.md");
    Node link;
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(link = page.element(ATSPI_ROLE_LINK, "the manual")); }))
        << page.describe();
    auto at = link.centre();
    ASSERT_TRUE(at);
    desk.click_at(at->first, at->second);
    ASSERT_TRUE(eventually([&] { return !page.query_focused(); }));
    desk.type("q");
    EXPECT_TRUE(eventually([&] { return page.query() == "alphaq"; })) << page.query().value_or("(unreadable)");
    desk.key({"BackSpace"});
    ASSERT_TRUE(eventually([&] { return page.query() == "alpha" && listed(page).size() == 2; }))
        << page.query().value_or("(unreadable)");

    // The preview's plain text, then Ctrl+A and a letter: the letter replaces the whole query.
    Node words;
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(words = innermost_text(page, "Some plain words")); }));
    at = words.centre();
    ASSERT_TRUE(at);
    desk.click_at(at->first, at->second);
    // The text took the focus from the field (the click has reached the page).
    ASSERT_TRUE(eventually([&] { return !page.query_focused(); }));
    desk.key({"Control_L", "a"});
    desk.type("z");
    EXPECT_TRUE(eventually([&] { return page.query() == "z"; })) << page.query().value_or("(unreadable)");
    EXPECT_EQ(selections_in(innermost_text(page, "Some plain words")), 0);
    EXPECT_TRUE(eventually([&] { return page.query_focused(); }));

    // Ctrl+Backspace after a click on a row trashes its file.
    desk.key({"BackSpace"});
    desk.type("alpha");
    ASSERT_TRUE(eventually([&] { return listed(page).size() == 2; })) << testing::PrintToString(listed(page));
    click_row("alpha-two.txt");
    desk.key({"Control_L", "BackSpace"});
    EXPECT_TRUE(eventually([&] { return !fs::exists(d.home / "notes/alpha-two.txt"); }));
    EXPECT_TRUE(eventually([&] { return listed(page) == Names{"alpha-guide.md"}; })) << testing::PrintToString(listed(page));
    EXPECT_EQ(page.query(), "alpha");
    EXPECT_TRUE(desk.viewable(panel));
}

// The action panel open, typing brings an answer without hits: the panel goes, and the keys work again.
TEST(PanelKeys, TheKeysWorkAgainWhenTheActionPanelGoesWithItsHits) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    write_file(d.home / "notes/alpha-one.txt", "the first alpha note\n");
    d.index_folder(d.home / "notes");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    show(d, desk);
    const Window panel = desk.window_named("varlo");

    desk.type("alpha");
    ASSERT_TRUE(eventually([&] { return listed(page) == Names{"alpha-one.txt"}; })) << testing::PrintToString(listed(page));
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(page.element(ATSPI_ROLE_MENU, "Actions")); }));
    desk.type("zz");
    ASSERT_TRUE(eventually([&] { return page.shows_text("No results found"); })) << testing::PrintToString(listed(page));
    EXPECT_FALSE(page.element(ATSPI_ROLE_MENU, "Actions"));
    desk.key({"Escape"});
    EXPECT_TRUE(eventually([&] { return !desk.viewable(panel); })) << "Escape did nothing";
}

// No folder indexed: the offer's buttons are reached by Tab and the arrows and pressed by Return, and Return in
// the query field opens nothing, although the engine lists files behind the offer.
TEST(PanelKeys, TheIndexOfferIsReachedAndPressedByKeyboard) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    const fs::path stray = d.home / "notes/stray.txt";
    write_file(stray, "a file the engine knows of\n");
    write_file(d.x.scratch() / "standin/state.json",
               R"({"scan_paths":[],"files":[{"path":")" + stray.string() + R"(","size":27,"mtime":1700000000}]})");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    show(d, desk);

    auto button = [&](const char* name) { return page.element(ATSPI_ROLE_PUSH_BUTTON, name); };
    auto focused = [&](const char* name) {
        Node b = button(name);
        return b && b.has_state(ATSPI_STATE_FOCUSED);
    };
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(button("Index Home Folder")); })) << page.describe();

    desk.key({"Return"});
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return focused("Index Home Folder"); })) << "Tab did not reach the offer";
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return focused("Choose folders manually"); }));
    desk.key({"Shift_L", "Tab"});
    ASSERT_TRUE(eventually([&] { return focused("Index Home Folder"); }));
    desk.key({"Up"});
    ASSERT_TRUE(eventually([&] { return page.query_focused(); }));
    desk.key({"Down"});
    desk.key({"Down"});
    ASSERT_TRUE(eventually([&] { return focused("Choose folders manually"); }));
    EXPECT_EQ(file_text(d.opened_log()), "") << "Return opened a file behind the offer";

    // Return on "Choose folders manually" opens the settings window.
    desk.key({"Return"});
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo Settings")); })) << d.app_output();
    // The panel hides as the settings window takes the focus.
    ASSERT_TRUE(eventually([&] { return !desk.viewable(desk.window_named("varlo")); })) << d.app_output();

    // Back in the panel: a letter typed on a focused button goes to the query, and Return on "Index Home
    // Folder" starts the indexing.
    show(d, desk);
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(button("Index Home Folder")); })) << page.describe();
    // The field takes the keyboard shortly after the panel has the focus, as the caret there shows a person.
    ASSERT_TRUE(eventually([&] { return page.query_focused(); })) << page.describe();
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return focused("Index Home Folder"); }));
    desk.type("st");
    ASSERT_TRUE(eventually([&] { return page.query() == "st"; })) << page.query().value_or("(unreadable)");
    desk.key({"Tab"});
    ASSERT_TRUE(eventually([&] { return focused("Index Home Folder"); }));
    desk.key({"Return"});
    EXPECT_TRUE(eventually([&] { return d.engine_called_with(R"(["index","add-path",")" + d.home.string() + R"("])"); }))
        << file_text(d.engine_log());
    EXPECT_EQ(file_text(d.opened_log()), "");
}

}  // namespace
