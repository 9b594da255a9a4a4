// What a person at the display sees, timed: keys sent through XTest and the window's pixels read back at each of
// the X server's damage reports, so that "drawn" is the first moment the screen shows what it finally settles on.
//
//   x_probe show <title> <rounds>
//       presses Super+Shift+F to show the window and again to hide it, <rounds> times; prints one line a round:
//       "show <ms to the window drawn> hide <ms to the window unmapped>" (the first round is the first show).
//   x_probe type <title> <text> <x> <y> <w> <h>
//       types <text> into the shown window, a key each 60 ms, and prints "key <epoch ms of the last key> drawn
//       <ms from the last key until the rectangle (window coordinates) first showed its settled content>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop_gui.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Display* d = nullptr;
int damage_event = 0, damage_error = 0;

using Rect = desktop_gui::Area;

// The rectangle as the screen shows it (read from the root window, so that a compositor's output counts).
std::vector<unsigned> grab(Window w, Rect r) { return desktop_gui::pixels(d, w, r); }

// Alike up to the one-level flicker of a page that repaints itself at a barely different opacity.
bool alike(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    std::size_t off = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s < 24; s += 8) {
            int da = int((a[i] >> s) & 0xff) - int((b[i] >> s) & 0xff);
            if (da > 3 || da < -3) {
                ++off;
                break;
            }
        }
    return off * 200 <= a.size();   // at most 0.5 %: a caret that blinks, a scroll bar that fades out
}

struct Frame {
    double at;   // ms since the start
    std::vector<unsigned> px;
};

// Reads the rectangle at each damage report until it has not changed for `quiet` ms (a blinking caret elsewhere
// in the window does not count) or `limit` ms have passed.
std::vector<Frame> frames_until_quiet(Window w, Rect r, Clock::time_point start, double quiet, double limit) {
    std::vector<Frame> out;
    double changed = ms_since(start);
    while (ms_since(start) < limit) {
        bool damaged = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event + XDamageNotify) {
                damaged = true;
                // X_PROBE_FRAMES=1 also lists each damaged rectangle, to see how much of the window a frame redrew.
                if (std::getenv("X_PROBE_FRAMES")) {
                    auto& a = reinterpret_cast<XDamageNotifyEvent&>(e).area;
                    std::fprintf(stderr, "damage %.1f %dx%d+%d+%d\n", ms_since(start), a.width, a.height, a.x, a.y);
                }
            }
        }
        if (damaged) {
            Frame f{ms_since(start), grab(w, r)};
            if (out.empty() || !alike(out.back().px, f.px)) changed = f.at;
            out.push_back(std::move(f));
        } else if (ms_since(start) - changed > quiet) {
            break;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 2);
    }
    return out;
}

double first_settled(const std::vector<Frame>& frames, const std::vector<unsigned>& final_px) {
    // X_PROBE_FRAMES=1 lists the frames on standard error, to see what a figure is made of.
    if (std::getenv("X_PROBE_FRAMES"))
        for (auto& f : frames) std::fprintf(stderr, "frame %.1f %s\n", f.at, alike(f.px, final_px) ? "final" : "other");
    for (auto& f : frames)
        if (alike(f.px, final_px)) return f.at;
    return -1;
}

bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

Rect window_rect(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return {0, 0, a.width, a.height};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x_probe show <title> <rounds> | type <title> <text> <x> <y> <w> <h>\n");
        return 2;
    }
    // The keys and the look-up of windows by title are the GUI tests' (their desk, which lets a window that is
    // gone simply not be found).
    desktop_gui::Desk desk;
    d = desk.display();
    if (!d || !XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "x_probe: no display with the damage extension\n");
        return 1;
    }
    const std::string mode = argv[1];
    const char* title = argv[2];
    Window w = desk.window_named(title);
    // A program that makes its window only when it first shows it: the first show starts before there is a
    // window to watch, and is watched from the moment the window exists.
    Clock::time_point first_start = Clock::now();
    const bool made_by_showing = w == 0 && mode == "show";
    if (made_by_showing) desk.hot_key();
    for (auto t = Clock::now(); w == 0 && ms_since(t) < 60000; w = desk.window_named(title))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (w == 0) {
        std::fprintf(stderr, "x_probe: no window %s\n", title);
        return 1;
    }
    XDamageCreate(d, w, XDamageReportRawRectangles);
    XSelectInput(d, w, StructureNotifyMask);
    XSync(d, False);

    if (mode == "show" && argc == 4) {
        const int rounds = std::atoi(argv[3]);
        for (int i = 0; i < rounds; ++i) {
            auto start = Clock::now();
            if (i == 0 && made_by_showing) {
                start = first_start;
            } else {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                }
                desk.hot_key();
            }
            while (!viewable(w) && ms_since(start) < 30000) std::this_thread::sleep_for(std::chrono::microseconds(500));
            Rect r = window_rect(w);
            auto frames = frames_until_quiet(w, r, start, 700, 30000);
            const auto final_px = grab(w, r);
            const double shown = first_settled(frames, final_px);
            // Hidden: the window is unmapped.
            auto hide = Clock::now();
            desk.hot_key();
            while (viewable(w) && ms_since(hide) < 30000) std::this_thread::sleep_for(std::chrono::microseconds(200));
            const double hidden = ms_since(hide);
            std::printf("show %.1f hide %.1f\n", shown, hidden);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        return 0;
    }
    if (mode == "type" && argc == 8) {
        const Rect r{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
        const auto before = grab(w, r);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
        }
        const std::string text = argv[3];
        Clock::time_point last;
        double last_epoch = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(60));
            char name[2] = {text[i], 0};
            last = Clock::now();
            last_epoch = epoch_ms();
            desk.key({name});
        }
        // The answer may take the typing pause and the engine's run: quiet means a whole second without drawing.
        auto frames = frames_until_quiet(w, r, last, 1000, 30000);
        const auto final_px = grab(w, r);
        const double drawn = alike(final_px, before) ? -1 : first_settled(frames, final_px);
        std::printf("key %.1f drawn %.1f\n", last_epoch, drawn);
        return 0;
    }
    std::fprintf(stderr, "x_probe: bad arguments\n");
    return 2;
}
