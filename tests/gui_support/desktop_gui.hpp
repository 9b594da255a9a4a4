// Test support for varlo-desktop for real: the program as a child process with its output in a file, waiting on
// polled conditions with generous deadlines (the machine may be busy), a user's keyboard and mouse through the
// X server (XTest), with the windows looked up as the window manager sees them, and the screen's pixels read back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "scratch.hpp"
#include "x_close.hpp"

extern char** environ;

namespace desktop_gui {

using namespace std::chrono_literals;

// How long anything that a user would see at once may take on a loaded machine.
inline constexpr std::chrono::seconds kPatience{90};

template <class F>
bool eventually(F ok, std::chrono::milliseconds deadline = kPatience) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ok();
}

inline std::string output_of(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::string file_text(const std::filesystem::path& p) { return test_support::Scratch::read(p); }

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A program run with the test's environment, standard output and error going to a file.
class Program {
public:
    Program(const std::string& path, const std::filesystem::path& log, std::vector<std::string> args = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Program(const Program&) = delete;
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    bool running() {
        if (ended_ || pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        return !ended_;
    }
    std::optional<int> exit_code() {
        running();
        if (!ended_ || !WIFEXITED(status_)) return std::nullopt;
        return WEXITSTATUS(status_);
    }
    // The signal that ended it, once a signal has.
    std::optional<int> end_signal() {
        running();
        if (!ended_ || !WIFSIGNALED(status_)) return std::nullopt;
        return WTERMSIG(status_);
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// An area of a window or of the screen: its top left corner, its width and its height.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

// The pixels (0xRRGGBB, row by row) of an area of the window `w`, in the window's coordinates, as the screen
// shows them: read from the root window, so that a compositor's output counts.
inline std::vector<unsigned> pixels(Display* d, Window w, Area a) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.x, a.y, &x, &y, &child);
    std::vector<unsigned> out;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(std::size_t(a.w) * a.h);
    for (int j = 0; j < a.h; ++j)
        for (int i = 0; i < a.w; ++i) out.push_back(unsigned(XGetPixel(img, i, j)) & 0xffffff);
    XDestroyImage(img);
    return out;
}

// The most that two pixels differ by in one channel, in levels.
inline int channel_distance(unsigned a, unsigned b) {
    int most = 0;
    for (int s = 0; s < 24; s += 8) most = std::max(most, std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)));
    return most;
}

// How many pixels differ by more than `tolerance` levels in some channel (all of them where the sizes differ).
inline std::size_t differing(const std::vector<unsigned>& a, const std::vector<unsigned>& b, int tolerance = 12) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += channel_distance(a[i], b[i]) > tolerance;
    return n;
}

// The user at the X display: keys and clicks through XTest, and what the window manager shows.
class Desk {
public:
    // On the display that DISPLAY names, or on this one.
    explicit Desk(const char* display = nullptr) : d_(XOpenDisplay(display)) {
        // Windows come and go while they are looked at (WebKit's and GTK's short-lived ones): a window that is
        // gone is simply not found.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    Desk(const Desk&) = delete;
    ~Desk() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    Display* display() const { return d_; }

    KeyCode code(const char* keysym) const { return XKeysymToKeycode(d_, XStringToKeysym(keysym)); }

    // Holds the keys down in order and lets them go in reverse, as fingers do.
    void chord(const std::vector<KeyCode>& keys) {
        for (KeyCode k : keys) XTestFakeKeyEvent(d_, k, True, CurrentTime);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
        XFlush(d_);
    }
    void key(std::initializer_list<const char*> keysyms) {
        std::vector<KeyCode> keys;
        for (auto k : keysyms) keys.push_back(code(k));
        chord(keys);
    }
    // Super+Shift and the physical key F (its code on the US layout, learnt when the desk was opened).
    void hot_key() { chord({code("Super_L"), code("Shift_L"), f_}); }
    KeyCode physical_f() const { return f_; }
    // Holds Super+Shift+F for as long as the desk is open, as another program that has taken it does.
    void take_hot_key() {
        XGrabKey(d_, f_, ShiftMask | Mod4Mask, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
    }
    // Lower-case letters and digits, one key each, with nothing in between.
    void type(const std::string& text) {
        for (char c : text) {
            char name[2] = {c, 0};
            KeyCode k = code(name);
            XTestFakeKeyEvent(d_, k, True, CurrentTime);
            XTestFakeKeyEvent(d_, k, False, CurrentTime);
        }
        XFlush(d_);
    }
    void click_at(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XFlush(d_);
    }

    // The application's top-level window with this title, shown or not (0: none).
    Window window_named(const std::string& title) { return find(DefaultRootWindow(d_), title); }
    bool viewable(Window w) {
        if (w == 0) return false;
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }
    // Whether the keyboard focus is in `w` or one of its descendants.
    bool has_focus(Window w) {
        if (w == 0) return false;
        Window f = 0;
        int revert = 0;
        XGetInputFocus(d_, &f, &revert);
        while (f != 0 && f != PointerRoot && f != DefaultRootWindow(d_)) {
            if (f == w) return true;
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d_, f, &root, &parent, &kids, &n)) return false;
            if (kids) XFree(kids);
            f = parent;
        }
        return false;
    }
    // Where the keyboard focus is and what the window manager says is active, for a failure's message.
    std::string focus_report() {
        Window f = 0;
        int revert = 0;
        XGetInputFocus(d_, &f, &revert);
        // Whether some client holds the keyboard (a grab that keeps the hot key from anyone).
        const int grab = XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (grab == GrabSuccess) XUngrabKeyboard(d_, CurrentTime);
        XSync(d_, False);
        return "focus in window " + std::to_string(f) + " (revert " + std::to_string(revert) + "), keyboard grab " +
               (grab == GrabSuccess ? "free" : grab == AlreadyGrabbed ? "held by another client" : std::to_string(grab)) + "; " +
               output_of("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null") +
               (f > PointerRoot ? output_of("xprop -id " + std::to_string(f) + " WM_NAME 2>/dev/null") : "");
    }
    std::string property(Window w, const char* name) {
        return output_of("xprop -id " + std::to_string(w) + " " + name + " 2>/dev/null");
    }
    // Where the window's content lies on the screen.
    std::array<int, 4> geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // A window of another program, placed at the top left corner of the screen, to click into.
    Window open_other_window(const std::string& title) {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 240, 160, 0, 0, 0xffffff);
        XStoreName(d_, w, title.c_str());
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = 0;
        hints.y = 0;
        hints.width = 240;
        hints.height = 160;
        XSetWMNormalHints(d_, w, &hints);
        XMapWindow(d_, w);
        XFlush(d_);
        return w;
    }

    // Asks the window manager to close the window, as its close button or a task bar would.
    void ask_window_manager_to_close(Window w) { shell::testing::ask_window_manager_to_close(d_, w); }

    // Printable ASCII text (a path, a name with capitals), each character on its key, with Shift held for those
    // that the layout puts on the shifted level.
    void type_text(const std::string& text) {
        const KeyCode shift = code("Shift_L");
        for (char c : text) {
            // Printable ASCII characters are their own key symbols.
            const KeySym sym = static_cast<unsigned char>(c);
            const KeyCode k = XKeysymToKeycode(d_, sym);
            if (k == 0) continue;
            const bool shifted = XkbKeycodeToKeysym(d_, k, 0, 0) != sym;
            if (shifted) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
            XTestFakeKeyEvent(d_, k, True, CurrentTime);
            XTestFakeKeyEvent(d_, k, False, CurrentTime);
            if (shifted) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
        }
        XFlush(d_);
    }
    // The X window that holds the keyboard focus (0: none, or the root window).
    Window focused() {
        Window f = 0;
        int revert = 0;
        XGetInputFocus(d_, &f, &revert);
        return f == PointerRoot || f == DefaultRootWindow(d_) ? 0 : f;
    }

    // The mouse wheel turned over (x, y): `notches` clicks of button 4 (up) or 5 (down), `between` apart.
    void wheel_at(int x, int y, int notches, unsigned button, std::chrono::milliseconds between = {}) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        for (int i = 0; i < notches; ++i) {
            if (i > 0 && between.count() > 0) {
                XFlush(d_);
                std::this_thread::sleep_for(between);
            }
            XTestFakeButtonEvent(d_, button, True, CurrentTime);
            XTestFakeButtonEvent(d_, button, False, CurrentTime);
        }
        XFlush(d_);
    }

private:
    Window find(Window under, const std::string& title) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, under, &root, &parent, &kids, &n)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < n && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(d_, kids[i], &name) && name) {
                if (title == name) found = kids[i];
                XFree(name);
            }
            if (found == 0) found = find(kids[i], title);
        }
        if (kids) XFree(kids);
        return found;
    }

    Display* d_;
    KeyCode f_ = d_ ? XKeysymToKeycode(d_, XStringToKeysym("f")) : 0;
};

// The X server's news of one window's mapping, on a connection of its own that nothing else reads: whether the
// window was hidden and shown again is told by the news, however quickly both happened, where a look at the
// window's state may come before the first of them.
class MapWatch {
public:
    explicit MapWatch(Window w) : d_(XOpenDisplay(nullptr)), w_(w) {
        if (d_) {
            XSelectInput(d_, w_, StructureNotifyMask);
            XSync(d_, False);
        }
    }
    MapWatch(const MapWatch&) = delete;
    ~MapWatch() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    bool viewable() {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w_, &a) && a.map_state == IsViewable;
    }
    // Forgets the news so far.
    void forget() {
        read_news();
        news_.clear();
    }
    // Waits until the news since the last `forget` holds these changes in this order, among others: 'u' for the
    // window unmapped, 'm' for mapped ("um": hidden, then shown again).
    bool wait_for(std::string_view changes, std::chrono::milliseconds within = kPatience) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (true) {
            read_news();
            std::size_t at = 0;
            for (char c : news_)
                if (at < changes.size() && c == changes[at]) ++at;
            if (at == changes.size()) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
    }
    bool wait_mapped(std::chrono::milliseconds within = kPatience) { return wait_for("m", within); }
    const std::string& news() const { return news_; }

private:
    void read_news() {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MapNotify && e.xmap.window == w_) news_ += 'm';
            if (e.type == UnmapNotify && e.xunmap.window == w_) news_ += 'u';
        }
    }

    Display* d_;
    Window w_;
    std::string news_;
};

}  // namespace desktop_gui
