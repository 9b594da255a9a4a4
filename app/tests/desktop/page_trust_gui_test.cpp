// varlo-desktop for real against what a file or another program may try on its web views: a PDF document whose
// script opens dialogs and prints as soon as the panel previews it, a Markdown file whose links and picture lead
// away from the panel, and addresses dropped on the settings window. Each window keeps its page, no dialog or
// print window appears, and typing still searches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_gui.hpp"
#include "drop.hpp"
#include "page_reader.hpp"
#include "x_session.hpp"

namespace {

using namespace desktop_gui;
namespace fs = std::filesystem;

const std::string kStandin = (fs::path(VARLO_DESKTOP).parent_path() / "varlo").string();

// A private desktop with an accessibility bus, the stand-in engine's state and command log, and the program.
class Session {
public:
    Session() {
        failure_ = x.start();
        if (failure_.empty()) failure_ = x.start_accessibility_bus();
        home = x.scratch() / "home";
        ::setenv("VARLO_CRASH_REPORT_DSN", "", 1);
        ::setenv("VARLO_STANDIN_DIR", (x.scratch() / "standin").c_str(), 1);
        ::setenv("VARLO_STANDIN_LOG", engine_log().c_str(), 1);
        ::setenv("VARLO_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
    }
    const std::string& failure() const { return failure_; }
    fs::path engine_log() const { return x.scratch() / "engine.log"; }
    fs::path app_log() const { return x.scratch() / "varlo-desktop.log"; }
    std::string app_output() const { return file_text(app_log()); }
    bool engine_called_with(const std::string& json_args) const {
        return ("\n" + file_text(engine_log())).find("\n" + json_args + "\n") != std::string::npos;
    }
    bool said(const std::string& line) const { return app_output().find(line) != std::string::npos; }

    void index_folder(const fs::path& folder) {
        int status = 0;
        output_of(kStandin + " index add-path '" + folder.string() + "'", &status);
        ASSERT_EQ(status, 0);
    }
    // Starts the program and waits until its page has asked for the recent files.
    void start() {
        app = std::make_unique<Program>(VARLO_DESKTOP, app_log());
        ASSERT_TRUE(eventually([&] {
            return !app->running() || engine_called_with(R"(["search","","--json","--limit","20"])");
        }) && app->running()) << app_output();
    }
    // The tray menu's item (1 "Show varlo", 2 "Settings...").
    void tray_menu(int id) const {
        output_of("dbus-send --session --print-reply --reply-timeout=60000 --dest=org.kde.StatusNotifierItem-" +
                  std::to_string(app->pid()) + "-1 /MenuBar com.canonical.dbusmenu.Event int32:" + std::to_string(id) +
                  " string:clicked variant:int32:0 uint32:0 >/dev/null 2>&1");
    }

    shell::testing::XSession x;
    fs::path home;
    std::unique_ptr<Program> app;

private:
    std::string failure_;
};

// What the desktop shows, for a failure's message, asked of the X server and of the program's windows alone: a
// script dialog holds the page's process, which would not answer questions about the page meanwhile.
std::string on_screen(Desk& desk) {
    std::string out = desk.window_named("Print") ? "a print window is open; " : "no print window; ";
    return out + desk.focus_report();
}

// The page's texts, for a failure's message.
std::string page_text(const PageReader& page) {
    std::string out;
    if (Node doc = page.document()) doc.each([&](const Node& n) { out += n.text() + "|"; });
    return out.substr(0, 600);
}

// The middle of the page's element with this role and name on the screen, once the page shows it.
std::optional<std::pair<int, int>> centre_of(const PageReader& page, AtspiRole role, const std::string& name,
                                             std::chrono::milliseconds patience = kPatience) {
    std::optional<std::pair<int, int>> at;
    eventually([&] {
        Node n = page.element(role, name);
        return n && (at = n.centre());
    }, patience);
    return at;
}

// Clicks into the query field, so that typing goes there again, types and waits for the search.
void search_for(Session& s, Desk& desk, const PageReader& page, const std::string& letters) {
    auto at = centre_of(page, ATSPI_ROLE_ENTRY, "Search files…");
    ASSERT_TRUE(at) << page.describe();
    desk.click_at(at->first, at->second);
    ASSERT_TRUE(eventually([&] { return page.query_focused(); })) << page.describe();
    desk.type(letters);
    EXPECT_TRUE(eventually([&] { return page.query() == letters; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(eventually([&] {
        return s.engine_called_with(R"(["search",")" + letters + R"(","--json","--limit","30","--no-semantic"])");
    })) << file_text(s.engine_log());
}

// A one-page PDF document that runs `script` when it is opened.
std::string pdf_with_script(const std::string& script) {
    const std::string text = "BT /F1 24 Tf 20 100 Td (statement) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OpenAction 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Action /S /JavaScript /JS (" + script + ") >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

struct PdfCase {
    const char* name;
    const char* script;   // in a PDF string: parentheses escaped
    const char* refusal;  // what the program says when it refuses
};

void PrintTo(const PdfCase& c, std::ostream* os) { *os << c.name; }

class PdfScript : public ::testing::TestWithParam<PdfCase> {};

// The empty query lists the recent files and previews the first one: the PDF document acts as soon as the panel
// opens, while the panel holds the keyboard.
TEST_P(PdfScript, OpensNoDialogNorPrintWindowAndTypingStillSearches) {
    Session s;
    ASSERT_EQ(s.failure(), "");
    const fs::path folder = s.home / "Downloads";
    write_file(folder / "zq-older.txt", "older\n");
    fs::last_write_time(folder / "zq-older.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    const fs::path pdf = folder / "statement.pdf";
    write_file(pdf, pdf_with_script(GetParam().script));
    s.index_folder(folder);
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, pdf.c_str(), IN_OPEN), 0);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    s.start();
    PageReader page(s.app->pid(), "varlo");

    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << s.app_output();
    // The preview's PDF viewer reads the document, and its script runs and asks.
    ASSERT_TRUE(eventually([&] {
        pollfd p{watch, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    })) << page.describe();
    ::close(watch);
    ASSERT_TRUE(eventually([&] { return s.said(GetParam().refusal); })) << on_screen(desk) << "\n" << s.app_output();

    EXPECT_EQ(desk.window_named("Print"), 0u) << on_screen(desk);
    EXPECT_TRUE(desk.has_focus(desk.window_named("varlo"))) << on_screen(desk);
    EXPECT_FALSE(page.shows_text("varlo-pdf")) << page_text(page);
    desk.type("zq");
    EXPECT_TRUE(eventually([&] { return page.query() == "zq"; })) << page.query().value_or("(unreadable)");
    EXPECT_TRUE(eventually([&] { return s.engine_called_with(R"(["search","zq","--json","--limit","30","--no-semantic"])"); }))
        << file_text(s.engine_log());
    EXPECT_TRUE(s.app->running()) << s.app_output();
}

INSTANTIATE_TEST_SUITE_P(
    Preview, PdfScript,
    ::testing::Values(PdfCase{"alert", R"(app.alert\("varlo-pdf says hello"\);)", "window main refused a script dialog"},
                      PdfCase{"response", R"(var k = app.response\("varlo-pdf: your API key"\);)",
                              "window main refused a script dialog"},
                      PdfCase{"print", R"(this.print\({bUI: true}\);)", "window main refused to print"}),
    [](const auto& info) { return std::string(info.param.name); });

// A socket on the https port of the loopback address, where "asset.localhost" leads, if this test may have it.
int listen_on_https_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(MarkdownPreview, ItsLinksAndPictureLeaveThePanelOnItsPage) {
    Session s;
    ASSERT_EQ(s.failure(), "");
    const int https = listen_on_https_port();
    const fs::path folder = s.home / "notes";
    write_file(folder / "trip.md", "# Trip notes\n\n[nowhere middle](nowhere-middle.html) and [nowhere left](nowhere-left.html)\n\n"
                                   "![picture](https://asset.localhost/picture.png)\n");
    s.index_folder(folder);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    s.start();
    PageReader page(s.app->pid(), "varlo");
    desk.hot_key();
    ASSERT_TRUE(eventually([&] { return desk.has_focus(desk.window_named("varlo")); })) << s.app_output();

    // A middle click on a link of the previewed file (the page's own guard takes only the primary button), then a
    // primary one.
    auto at = centre_of(page, ATSPI_ROLE_LINK, "nowhere middle");
    ASSERT_TRUE(at) << page.describe();
    XTestFakeMotionEvent(desk.display(), -1, at->first, at->second, CurrentTime);
    XTestFakeButtonEvent(desk.display(), 2, True, CurrentTime);
    XTestFakeButtonEvent(desk.display(), 2, False, CurrentTime);
    XFlush(desk.display());
    EXPECT_TRUE(eventually([&] { return s.said("window main refused to open a window or leave its page"); }))
        << page.describe() << ": " << page_text(page) << "\n" << s.app_output();
    if ((at = centre_of(page, ATSPI_ROLE_LINK, "nowhere left", std::chrono::seconds(5))))
        desk.click_at(at->first, at->second);
    else
        ADD_FAILURE() << "the second link is gone: " << page.describe();

    // The picture's address is no source of the page's policy: nothing knocked at the https port.
    if (https >= 0) {
        int knocked = ::accept(https, nullptr, nullptr);
        EXPECT_LT(knocked, 0) << "the preview connected to 127.0.0.1:443";
        if (knocked >= 0) ::close(knocked);
        ::close(https);
    }

    EXPECT_FALSE(page.shows_text("not found")) << page.describe();
    EXPECT_TRUE(page.element(ATSPI_ROLE_LINK, "nowhere middle")) << page.describe();
    search_for(s, desk, page, "zq");
    EXPECT_TRUE(s.app->running()) << s.app_output();
}

class DroppedAddress : public ::testing::TestWithParam<const char*> {};

// What a user drags from a file manager or a browser onto the settings window: a local file (through the asset
// scheme), another address of the application's page scheme, and an empty document.
TEST_P(DroppedAddress, LeavesTheSettingsWindowOnItsPage) {
    Session s;
    ASSERT_EQ(s.failure(), "");
    write_file(s.home / "dropped.txt", "dropped-marker\n");
    std::string address = GetParam();
    // A local file's address, as the page writes it: the whole path percent-encoded.
    if (address.starts_with("asset:"))
        for (char c : (s.home / "dropped.txt").string()) address += c == '/' ? std::string("%2F") : std::string(1, c);
    Desk desk;
    ASSERT_TRUE(desk.ok());
    s.start();
    PageReader page(s.app->pid(), "varlo Settings");
    s.tray_menu(2);
    ASSERT_TRUE(eventually([&] { return desk.viewable(desk.window_named("varlo Settings")); })) << s.app_output();
    auto at = centre_of(page, ATSPI_ROLE_HEADING, "Settings");
    ASSERT_TRUE(at) << page.describe();

    Drop drop;
    const std::string failed = drop.drop(desk.window_named("varlo Settings"), at->first, at->second, address, kPatience);
    ASSERT_EQ(failed, "") << page.describe();
    ASSERT_TRUE(eventually([&] { return s.said("window settings refused to open a window or leave its page"); }))
        << page.describe() << ": " << page_text(page) << "\n" << s.app_output();
    EXPECT_TRUE(page.element(ATSPI_ROLE_HEADING, "Settings")) << page.describe();
    EXPECT_FALSE(page.shows_text("dropped-marker")) << page.describe();
    EXPECT_TRUE(s.app->running()) << s.app_output();
}

const char* const kDropped[] = {"local_file", "page_scheme", "blank"};
INSTANTIATE_TEST_SUITE_P(Address, DroppedAddress,
                         ::testing::Values("asset://localhost/", "app://localhost/elsewhere.html", "about:blank"),
                         [](const auto& info) { return std::string(kDropped[info.index]); });

}  // namespace
