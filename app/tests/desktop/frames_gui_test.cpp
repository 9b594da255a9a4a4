// What the real panel puts on the screen after a change, read back from the X server: each frame shows the page as
// it now is, with nothing of the frames before it (a closed action panel, earlier rows) showing through, with a
// compositor and without; and without one the panel has no black corners.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "desktop_gui.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

const std::string kStandin = (fs::path(VARLO_DESKTOP).parent_path() / "varlo").string();

// The area once it has stood still: two readings `apart` alike.
std::vector<unsigned> settled(Display* d, Window w, Area a, std::chrono::milliseconds apart = 300ms) {
    std::vector<unsigned> last = pixels(d, w, a);
    eventually([&] {
        std::this_thread::sleep_for(apart);
        auto now = pixels(d, w, a);
        const bool still = differing(now, last, 2) == 0;
        last = std::move(now);
        return still;
    });
    return last;
}

bool composited(Display* d) {
    return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
}

class PanelFrames : public ::testing::TestWithParam<bool> {};

TEST_P(PanelFrames, ShowNothingOfEarlierFrames) {
    const bool with_compositor = GetParam();
    shell::testing::XSession x;
    ASSERT_EQ(x.start(), "");
    ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
    ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
    ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
    const fs::path engine_log = x.scratch() / "engine.log";
    ::setenv("VARLO_STANDIN_LOG", engine_log.c_str(), 1);
    // Files whose previews fill the pane with text, under the action panel's place.
    const fs::path notes = x.scratch() / "home" / "notes";
    for (int i = 0; i < 6; ++i) {
        std::string text;
        for (int line = 0; line < 40; ++line) text += "line " + std::to_string(line) + " of note " + std::to_string(i) + "\n";
        write_file(notes / ("note" + std::to_string(i) + ".txt"), text);
    }
    int status = 0;
    output_of(kStandin + " index add-path '" + notes.string() + "' && " + kStandin + " index sync", &status);
    ASSERT_EQ(status, 0);

    Desk desk;
    ASSERT_TRUE(desk.ok());
    Display* d = desk.display();
    std::optional<Program> compositor;
    if (with_compositor) {
        compositor.emplace("/usr/bin/xcompmgr", x.scratch() / "xcompmgr.log");
        ASSERT_TRUE(eventually([&] { return composited(d); })) << file_text(x.scratch() / "xcompmgr.log");
    }

    const fs::path log = x.scratch() / "varlo-desktop.log";
    Program app(VARLO_DESKTOP, log);
    ASSERT_TRUE(eventually([&] {
        return !app.running() || file_text(engine_log).find(R"(["search","","--json","--limit","20"])") != std::string::npos;
    }) && app.running()) << file_text(log);

    // The pointer out of the panel's way: a row under it fades into its hover colour.
    XTestFakeMotionEvent(d, -1, 0, 0, CurrentTime);
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo")); })) << file_text(log);
    const Window panel = desk.window_named("varlo");
    const auto [px, py, width, height] = desk.geometry(panel);
    ASSERT_GT(width, 300);
    // Where the action panel opens: 12 px from the right edge, 40 px from the bottom, 256 px wide.
    const Area actions{width - 12 - 256, height - 40 - 200, 256, 200};
    // The page has drawn its list and preview: a whole second without a change.
    const auto closed = settled(d, panel, actions, 1000ms);

    desk.key({"Tab"});
    std::vector<unsigned> open;
    ASSERT_TRUE(eventually([&] {
        open = pixels(d, panel, actions);
        return differing(open, closed) > closed.size() / 10;
    })) << "the action panel did not open";
    open = settled(d, panel, actions);

    // Closed again: the first frame that stands still is the panel as it was, not the action panel faintly over it.
    desk.key({"Escape"});
    ASSERT_TRUE(eventually([&] { return differing(pixels(d, panel, actions), open) > open.size() / 10; }, 60s))
        << "the action panel did not close";
    std::vector<unsigned> after = pixels(d, panel, actions);
    eventually([&] {
        std::this_thread::sleep_for(40ms);
        auto now = pixels(d, panel, actions);
        const bool still = differing(now, after, 2) == 0;
        after = std::move(now);
        return still;
    });
    const std::size_t left = differing(after, closed);
    EXPECT_LE(left, closed.size() / 500) << left << " of " << closed.size()
                                         << " pixels still show the closed action panel";

    if (!with_compositor) {
        // Without a compositor nothing can show through the window: its corner is the panel's own colour.
        const auto corner = pixels(d, panel, {2, 2, 1, 1});
        const auto inside = pixels(d, panel, {40, 3, 1, 1});
        ASSERT_EQ(corner.size(), 1u);
        ASSERT_EQ(inside.size(), 1u);
        EXPECT_LE(channel_distance(corner[0], inside[0]), 6)
            << std::hex << "corner 0x" << corner[0] << ", the panel beside it 0x" << inside[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Compositor, PanelFrames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderXcompmgr" : "WithoutCompositor"; });

}  // namespace
