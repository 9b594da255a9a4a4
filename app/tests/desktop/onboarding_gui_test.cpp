// The first minutes of a new user on the real varlo-desktop: nothing indexed yet, a query typed, the home folder
// indexed from the panel's offer or a folder chosen in the settings window, and a first indexing that fails and
// is tried again. Keys and clicks go through the X server; what the page shows is read through the
// accessibility tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

void papers(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) write_file(folder / ("paper-" + std::to_string(i) + ".txt"), "a paper\n");
}

// Every text of the page, for a failure's message.
std::string page_text(const PageReader& page) {
    std::string out;
    if (Node doc = page.document()) doc.each([&](const Node& n) { out += n.text() + "|"; });
    return out;
}

// Whether the list holds the papers' files (their folder may be listed too).
bool lists_papers(const PageReader& page) {
    for (auto& name : listed(page))
        if (name.rfind("paper-", 0) == 0) return true;
    return false;
}

// Clicks the page's button of that name once it is there.
bool click_button(Desk& desk, const PageReader& page, const std::string& name) {
    Node b;
    std::optional<std::pair<int, int>> at;
    if (!eventually([&] { return (b = page.element(ATSPI_ROLE_PUSH_BUTTON, name)) && (at = b.centre()); })) return false;
    desk.click_at(at->first, at->second);
    return true;
}

// How many times the engine was run with this command line.
int runs_of(const Desktop& d, const std::string& json_args) {
    std::istringstream lines(file_text(d.engine_log()));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line == json_args;
    return n;
}
const std::string kDoctor = R"(["doctor","--json"])";

// The location field of the program's folder dialog, while the dialog shows it.
Node dialog_field(int pid) {
    Node desktop(atspi_get_desktop(0));
    for (auto& app : desktop.children()) {
        if (app.pid() != pid) continue;
        for (auto& w : app.children()) {
            if (w.role() != ATSPI_ROLE_FILE_CHOOSER && w.role() != ATSPI_ROLE_DIALOG) continue;
            Node f = w.find([](const Node& n) {
                return n.role() == ATSPI_ROLE_TEXT && n.has_state(ATSPI_STATE_EDITABLE) && n.has_state(ATSPI_STATE_SHOWING);
            });
            if (f) return f;
        }
    }
    return {};
}

bool offered(const PageReader& page) { return static_cast<bool>(page.element(ATSPI_ROLE_PUSH_BUTTON, "Index Home Folder")); }
bool indexing(const PageReader& page) { return static_cast<bool>(page.element(ATSPI_ROLE_PROGRESS_BAR, "Indexing")); }

// The panel shown by the hot key, with the keyboard.
::testing::AssertionResult show_panel(Desk& desk, Desktop& d) {
    desk.hot_key();
    if (eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << desk.focus_report() << "\n" << d.app_output();
}

::testing::AssertionResult hide_panel(Desk& desk) {
    desk.hot_key();
    if (eventually([&] { return !desk.viewable(desk.window_named("varlo")); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the panel stays: " << desk.focus_report();
}

// A query typed while nothing is indexed finds nothing; "Index Home Folder" takes seconds (the engine reads each
// file), and when it ends the same query lists the files, without the user typing it again.
TEST(DesktopOnboarding, TheQueryTypedBeforeIndexingFromTheOfferFindsTheFilesWhenItEnds) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    papers(d.home / "papers", 20);
    ::setenv("VARLO_STANDIN_MS_PER_FILE", "200", 1);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    ASSERT_TRUE(show_panel(desk, d));
    ASSERT_TRUE(eventually([&] { return offered(page); })) << page.describe();

    desk.type("paper");
    ASSERT_TRUE(eventually([&] { return d.engine_called_with(R"(["search","paper","--json","--limit","30","--no-semantic"])"); }))
        << file_text(d.engine_log());
    ASSERT_TRUE(click_button(desk, page, "Index Home Folder")) << page.describe();
    ASSERT_TRUE(eventually([&] { return indexing(page); })) << d.app_output();
    ASSERT_TRUE(eventually([&] { return !indexing(page); }, 240s)) << d.app_output();
    EXPECT_FALSE(page.shows_text("Setup failed")) << d.app_output();

    // The hits of the query as typed, with the offer gone.
    EXPECT_TRUE(eventually([&] { return lists_papers(page); }))
        << "listed " << testing::PrintToString(listed(page)) << ", \"No results found\" "
        << page.shows_text("No results found") << "\n" << file_text(d.engine_log());
    EXPECT_EQ(page.query(), std::optional<std::string>("paper"));
    EXPECT_FALSE(offered(page));
    EXPECT_FALSE(page.shows_text("No results found"));
}

// "Choose folders manually" opens the settings window; a folder added there through the folder dialog is indexed,
// and the panel, shown again, has no offer left over the hits.
TEST(DesktopOnboarding, AFolderAddedInTheSettingsWindowTakesTheOfferAway) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    const fs::path docs = d.home / "Documents";
    papers(docs, 3);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    PageReader settings(r.app.pid(), "varlo Settings");
    ASSERT_TRUE(show_panel(desk, d));
    ASSERT_TRUE(eventually([&] { return offered(page); })) << page.describe();

    ASSERT_TRUE(click_button(desk, page, "Choose folders manually")) << page.describe();
    const Window window = desk.window_named("varlo Settings");
    ASSERT_TRUE(eventually([&] { return desk.has_focus(window); })) << desk.focus_report() << d.app_output();
    ASSERT_TRUE(click_button(desk, settings, "Add folder")) << settings.describe();

    // The folder dialog takes the keyboard. A "/" opens its location field, the rest of the path goes there, and
    // Enter chooses the folder.
    ASSERT_TRUE(eventually([&] {
        return desk.focused() != 0 && !desk.has_focus(window) && !desk.has_focus(desk.window_named("varlo"));
    })) << desk.focus_report() << d.app_output();
    desk.type_text("/");
    Node field;
    ASSERT_TRUE(eventually([&] { return (field = dialog_field(r.app.pid())) && field.text() == "/"; }))
        << desk.focus_report() << (field ? " field: " + field.text() : " no field");
    desk.type_text(docs.string().substr(1));
    ASSERT_TRUE(eventually([&] { return field.text().rfind(docs.string(), 0) == 0; })) << field.text();
    desk.key({"Return"});
    ASSERT_TRUE(eventually([&] { return d.engine_called_with(R"(["index","add-path",")" + docs.string() + R"("])"); }))
        << desk.focus_report() << "\n" << file_text(d.engine_log()) << d.app_output();
    ASSERT_TRUE(eventually([&] { return settings.shows_text(docs.string()); })) << settings.describe();

    ASSERT_TRUE(show_panel(desk, d));
    EXPECT_TRUE(eventually([&] { return !offered(page) && !page.shows_text("No folders indexed yet"); }))
        << file_text(d.engine_log());
    desk.type("paper");
    EXPECT_TRUE(eventually([&] { return lists_papers(page); })) << testing::PrintToString(listed(page));
    EXPECT_FALSE(page.shows_text("No folders indexed yet"));
}

// The first indexing fails (the engine cannot add the folder, or cannot sync it): the offer stays, with the
// failure, across a hide and a show, and its button tries again, which works once the engine does.
class DesktopOnboardingFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopOnboardingFailure, StaysWithItsFailureAndATryAgainThatWorks) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    papers(d.home / "papers", 5);
    const fs::path failing = d.x.scratch() / "engine-fails";
    write_file(failing, GetParam());
    ::setenv("VARLO_STANDIN_FAIL_FILE", failing.c_str(), 1);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    ASSERT_TRUE(show_panel(desk, d));
    ASSERT_TRUE(eventually([&] { return offered(page); })) << page.describe();

    ASSERT_TRUE(click_button(desk, page, "Index Home Folder")) << page.describe();
    ASSERT_TRUE(eventually([&] { return page.shows_text("simulated failure of " + std::string(GetParam())); }))
        << page_text(page) << "\n" << d.app_output() << file_text(d.engine_log());
    EXPECT_TRUE(eventually([&] { return !indexing(page) && offered(page); })) << d.app_output();
    EXPECT_TRUE(page.shows_text("Setup failed: ")) << d.app_output();

    // Hidden and shown again, the health report asked for anew and a query answered meanwhile: the offer and its
    // failure are still there.
    ASSERT_TRUE(hide_panel(desk));
    const int reports = runs_of(d, kDoctor);
    ASSERT_TRUE(show_panel(desk, d));
    ASSERT_TRUE(eventually([&] { return runs_of(d, kDoctor) > reports; })) << file_text(d.engine_log());
    desk.type("paper");
    ASSERT_TRUE(eventually([&] { return page.query() == "paper"; })) << page.query().value_or("(unreadable)");
    ASSERT_TRUE(eventually([&] { return d.engine_called_with(R"(["search","paper","--json","--limit","30","--no-semantic"])"); }));
    EXPECT_TRUE(offered(page)) << file_text(d.engine_log());
    EXPECT_TRUE(page.shows_text("Setup failed: ")) << d.app_output();

    // The engine works again; the offer's button tries again, and the files are found.
    fs::remove(failing);
    ASSERT_TRUE(click_button(desk, page, "Index Home Folder")) << page.describe();
    EXPECT_TRUE(eventually([&] { return !offered(page) && !indexing(page); })) << d.app_output();
    EXPECT_FALSE(page.shows_text("Setup failed")) << d.app_output();
    EXPECT_TRUE(eventually([&] { return lists_papers(page); })) << testing::PrintToString(listed(page));
    EXPECT_EQ(page.query(), std::optional<std::string>("paper"));
}

INSTANTIATE_TEST_SUITE_P(Engine, DesktopOnboardingFailure, ::testing::Values("index-add-path", "index-sync"),
                         [](const auto& info) { return info.index == 0 ? std::string("AddingTheFolder") : std::string("Syncing"); });

}  // namespace
