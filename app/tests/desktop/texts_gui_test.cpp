// What a person reads in the real program: the preview's picture always belongs to the file that the facts below
// it name, also while a large picture is still being decoded; the action panel names the keys that act and keeps
// each action on one line; the settings window's links lead where the build says. The page is read through the
// accessibility tree and the panel's pixels from the X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "desktop_gui.hpp"
#include "page_reader.hpp"
#include "varlo_context/deploy.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

// A PNG of 8-bit RGB rows, `pixel(x, y)` giving each pixel, its data in stored (uncompressed) deflate blocks:
// the file is as large as its pixels.
template <class Pixel>
std::string png(std::uint32_t width, std::uint32_t height, Pixel pixel) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    auto crc = [&](std::string_view bytes) {
        std::uint32_t c = 0xffffffffu;
        for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
        return c ^ 0xffffffffu;
    };
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xff));
    };
    auto chunk = [&](std::string& out, std::string_view type, const std::string& data) {
        be32(out, std::uint32_t(data.size()));
        const std::string body = std::string(type) + data;
        out += body;
        be32(out, crc(body));
    };

    std::string raw;
    raw.reserve(std::size_t(width * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);   // no filter
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 3> p = pixel(x, y);
            raw.append(reinterpret_cast<const char*>(p.data()), 3);
        }
    }
    std::string z = "\x78\x01";
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(char(n & 0xff));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xff));
        z.push_back(char((~n >> 8) & 0xff));
        z.append(raw, at, n);
        if (at + n >= raw.size()) break;
    }
    be32(z, (b << 16) | a);

    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);   // 8 bits, RGB, deflate, no filter method, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

// One reading of the screen over the whole panel window, so that every area taken from it is of the same frame.
class Frame {
public:
    Frame(Desk& desk, Window w) {
        Display* d = desk.display();
        auto [x, y, width, height] = desk.geometry(w);
        origin_ = {x, y};
        XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return;
        w_ = width;
        h_ = height;
        px_.reserve(std::size_t(width) * height);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) px_.push_back(unsigned(XGetPixel(img, i, j)) & 0xffffff);
        XDestroyImage(img);
    }
    bool ok() const { return !px_.empty(); }
    // The pixels of an area given in screen coordinates.
    std::vector<unsigned> area(Area a) const {
        std::vector<unsigned> out;
        for (int j = a.y - origin_.second; j < a.y - origin_.second + a.h; ++j)
            for (int i = a.x - origin_.first; i < a.x - origin_.first + a.w; ++i)
                if (i >= 0 && j >= 0 && i < w_ && j < h_) out.push_back(px_[std::size_t(j) * w_ + i]);
        return out;
    }
    template <class Fits>
    std::size_t count(Area a, Fits fits) const {
        std::size_t n = 0;
        for (unsigned p : area(a)) n += fits((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        return n;
    }

private:
    std::pair<int, int> origin_;
    int w_ = 0, h_ = 0;
    std::vector<unsigned> px_;
};

const auto red = [](unsigned r, unsigned g, unsigned b) { return r > 200 && g < 60 && b < 60; };
const auto blue = [](unsigned r, unsigned g, unsigned b) { return r < 60 && b > 190 && g > 40 && g < 220; };

std::string page_words(const PageReader& page) {
    std::string out;
    if (Node doc = page.document()) doc.each([&](const Node& n) { out += n.name() + " | " + n.text() + "\n"; });
    return out;
}

// A small red picture, then a large one of 30 MB that takes the web view a while to load and decode: from the
// moment the facts name the large one, the small one's picture is never on the screen.
TEST(PreviewPicture, NeverShowsThePreviousPictureUnderTheNextFilesName) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    const fs::path pics = d.home / "pics";
    // Blue with green noise, 3200 x 3200: 30 MB of pixels in the file.
    std::uint32_t seed = 12345;
    write_file(pics / "pic-big.png", png(3200, 3200, [&](std::uint32_t, std::uint32_t) {
                   seed = seed * 1103515245u + 12345u;
                   return std::array<std::uint8_t, 3>{0, std::uint8_t(seed >> 24), 255};
               }));
    write_file(pics / "pic-small.png",
               png(200, 150, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{255, 0, 0}; }));
    ASSERT_GT(fs::file_size(pics / "pic-big.png"), 30'000'000u);
    // The newer file comes first among equally good hits: the small one is selected first.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(pics / "pic-big.png", now - std::chrono::hours(2));
    fs::last_write_time(pics / "pic-small.png", now - std::chrono::hours(1));
    d.index_folder(pics);

    Desk desk;
    ASSERT_TRUE(desk.ok());
    Display* x = desk.display();
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    // The pointer out of the way: a row under it changes colour.
    XTestFakeMotionEvent(x, -1, 0, 0, CurrentTime);
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    desk.type("pic");
    ASSERT_TRUE(eventually([&] {
        auto rows = page.rows();
        return rows.size() == 2 && rows[0].selected && rows[0].text.find("pic-small.png") != std::string::npos;
    })) << page_words(page);

    // The preview column lies right of the list; the picture above the facts, whose first row is the path.
    const std::string small_path = (pics / "pic-small.png").string();
    Node list, path_value;
    std::array<int, 4> l{}, p{};
    ASSERT_TRUE(eventually([&] {
        list = page.element(ATSPI_ROLE_LIST_BOX, "Results");
        if (!list || !list.extents()) return false;
        l = *list.extents();
        Node doc = page.document();
        path_value = doc ? doc.find([&](const Node& n) {
            auto e = n.text() == small_path ? n.extents() : std::nullopt;
            return e && (*e)[0] > l[0] + l[2];
        })
                         : Node{};
        if (!path_value) return false;
        p = *path_value.extents();
        return static_cast<bool>(page.element(ATSPI_ROLE_IMAGE, "pic-small.png"));
    })) << page_words(page);
    const auto [wx, wy, ww, wh] = desk.geometry(panel);
    const int column = l[0] + l[2] + 1;
    const Area picture{column, l[1], wx + ww - column, p[1] - 12 - l[1]};
    const Area facts{p[0], p[1] - 2, wx + ww - p[0] - 4, p[3] + 4};
    ASSERT_GT(picture.w, 200);
    ASSERT_GT(picture.h, 150);

    // The small picture on the screen, standing still.
    std::vector<unsigned> facts_before;
    ASSERT_TRUE(eventually([&] {
        Frame f(desk, panel);
        if (f.count(picture, red) < 20'000) return false;
        std::this_thread::sleep_for(200ms);
        Frame again(desk, panel);
        facts_before = again.area(facts);
        return differing(f.area(facts), facts_before, 24) == 0 && again.count(picture, red) >= 20'000;
    })) << "the small picture is not shown";

    // The large one chosen: every frame until its picture shows is looked at.
    desk.key({"Down"});
    int frames = 0, wrong = 0, named_big = 0;
    bool big_shown = false;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!big_shown && std::chrono::steady_clock::now() < until) {
        Frame f(desk, panel);
        if (!f.ok()) continue;
        ++frames;
        const bool facts_changed = differing(f.area(facts), facts_before, 24) > 20;
        const bool small_shown = f.count(picture, red) >= 2'000;
        named_big += facts_changed;
        wrong += facts_changed && small_shown;
        big_shown = facts_changed && !small_shown && f.count(picture, blue) >= 20'000;
    }
    EXPECT_EQ(wrong, 0) << wrong << " of " << frames << " frames (" << named_big
                        << " naming the large file) showed the small picture above the large file's facts";
    EXPECT_TRUE(big_shown) << "the large picture never showed; " << frames << " frames, " << named_big
                           << " naming it\n" << page_words(page);
    EXPECT_TRUE(page.element(ATSPI_ROLE_IMAGE, "pic-big.png"));
    EXPECT_FALSE(page.element(ATSPI_ROLE_IMAGE, "pic-small.png"));
}

// The action panel off the Mac: the trash row names Backspace, the key that trashes, and every row keeps its
// label and key caps on one line inside the panel.
TEST(ActionPanelTexts, NameTheKeysThatActOnOneLineEach) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    write_file(d.home / "notes/draft-letter.txt", "dear reader\n");
    d.index_folder(d.home / "notes");
    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader page(r.app.pid(), "varlo");
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << d.app_output();
    const Window panel = desk.window_named("varlo");
    desk.type("draft");
    ASSERT_TRUE(eventually([&] {
        auto rows = page.rows();
        return rows.size() == 1 && rows[0].selected;
    })) << page_words(page);
    desk.key({"Tab"});
    Node menu;
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(menu = page.element(ATSPI_ROLE_MENU, "Actions")); }));

    struct Row {
        std::string name;
        std::array<int, 4> box;
    };
    std::vector<Row> rows;
    ASSERT_TRUE(eventually([&] {
        rows.clear();
        menu.each([&](const Node& n) {
            if (n.role() != ATSPI_ROLE_MENU_ITEM) return;
            if (auto e = n.extents()) rows.push_back({n.name(), *e});
        });
        return rows.size() == 6;
    })) << page_words(page);

    auto named = [&](const std::string& label) -> const Row* {
        for (auto& row : rows)
            if (row.name.starts_with(label)) return &row;
        return nullptr;
    };
    const Row* trash = named("Move to Trash");
    ASSERT_TRUE(trash) << page_words(page);
    EXPECT_NE(trash->name.find("Backspace"), std::string::npos) << trash->name;
    EXPECT_EQ(trash->name.find("Del"), std::string::npos) << trash->name;
    EXPECT_TRUE(named("Show in File Manager")) << page_words(page);

    // One line each: every row as high as the one-word "Open" row; all of them inside the panel and the window.
    const Row* open = named("Open");
    ASSERT_TRUE(open);
    const auto m = menu.extents();
    ASSERT_TRUE(m);
    const auto [wx, wy, ww, wh] = desk.geometry(panel);
    EXPECT_GE((*m)[2], 256);
    EXPECT_GE((*m)[0], wx);
    EXPECT_LE((*m)[0] + (*m)[2], wx + ww);
    for (auto& row : rows) {
        EXPECT_EQ(row.box[3], open->box[3]) << row.name << " is not on one line";
        EXPECT_LE(row.box[0] + row.box[2], (*m)[0] + (*m)[2]) << row.name;
    }
}

// The settings window's links are the build's: the source page that the build names opens in the browser, and
// a key-service link is offered only when the build names the service's key page.
TEST(SettingsLinks, LeadWhereTheBuildSays) {
    Desktop d(true);
    ASSERT_EQ(d.failure(), "");
    // Web addresses open with a recording browser.
    const fs::path opened = d.x.scratch() / "browsed.log";
    const fs::path script = d.x.scratch() / "record-browse";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(d.home / ".local/share/applications/record-browse.desktop",
               "[Desktop Entry]\nType=Application\nName=Browse\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(d.home / ".config/mimeapps.list",
               "[Default Applications]\ntext/plain=record-open.desktop\nx-scheme-handler/http=record-browse.desktop\n"
               "x-scheme-handler/https=record-browse.desktop\n");

    Desk desk;
    ASSERT_TRUE(desk.ok());
    Running r(d);
    ASSERT_TRUE(r.up()) << d.app_output();
    PageReader settings(r.app.pid(), "varlo Settings");
    d.tray_menu(r.app.pid(), 2);
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo Settings")); })) << d.app_output();
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(settings.element(ATSPI_ROLE_PUSH_BUTTON, "Rebuild Index")); }))
        << page_words(settings);

    const std::string key_page(varlo::deploy::key_service_url);
    const std::string source(varlo::deploy::repository_url);
    const std::string words = page_words(settings);
    EXPECT_EQ(words.find("Get an API key at") != std::string::npos, !key_page.empty()) << words;
    EXPECT_EQ(words.find("example.com"), std::string::npos) << words;

    Node github = settings.element(ATSPI_ROLE_PUSH_BUTTON, "GitHub");
    ASSERT_EQ(static_cast<bool>(github), !source.empty()) << page_words(settings);
    if (source.empty()) return;
    // The link ends the column: Tab goes from control to control until it has the focus, and Enter opens the
    // source page.
    // Which control has the focus: its name and place.
    auto focus = [&] {
        Node doc = settings.document();
        Node f = doc ? doc.find([](const Node& n) {
            return n.role() != ATSPI_ROLE_DOCUMENT_WEB && n.has_state(ATSPI_STATE_FOCUSED);
        })
                     : Node{};
        return f ? f.name() + "@" + testing::PrintToString(f.extents()) : std::string();
    };
    std::string at = focus();
    for (int tab = 0; tab < 40 && !at.starts_with("GitHub@"); ++tab) {
        desk.key({"Tab"});
        const std::string before = at;
        eventually([&] { return (at = focus()) != before; });
    }
    ASSERT_TRUE(at.starts_with("GitHub@")) << at << "; " << desk.focus_report() << page_words(settings);
    desk.key({"Return"});
    EXPECT_TRUE(eventually([&] { return file_text(opened) == source + "\n"; })) << file_text(opened) << d.app_output();
}

}  // namespace
