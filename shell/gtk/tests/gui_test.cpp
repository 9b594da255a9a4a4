// The shell for real under Xvfb: a small application with its own embedded page calls an application command,
// is refused a plug-in command, receives events and its window's notifications, loads pictures through the
// asset protocol, has its inline script blocked by the page policy, and cannot be navigated away; and no frame
// inside the page, nor any file the asset protocol serves, speaks for it.
#include <glib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <set>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "test_assets.hpp"
#include "x_session.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Allows only the event commands, for the window "main".
class EventsOnly : public CommandAuthority {
public:
    // Grants a command only when all three hold: the plugin is "event", the window is "main", and
    // the call comes from a local origin. The command name is ignored, so every command of the
    // event plugin passes, "listen" among them. The backend sets local_origin when a load is
    // committed, from is_own_page, and clears it when the web process ends.
    std::optional<Grant> resolve(std::string_view plugin, std::string_view, std::string_view window,
                                 bool local_origin) const override {
        // Any other plugin gets no grant. For example, "plugin:echo|say" from "main" is refused
        // before the echo command can run, and the page is told "not allowed on window".
        if (plugin == "event" && window == "main" && local_origin) return Grant{};
        return std::nullopt;
    }
};

// The context of one hidden window "main" of 400 x 300 showing the embedded "index.html", whose pages may use the
// event commands.
AppContext one_window_context(std::shared_ptr<const AssetSource> assets, std::string csp) {
    // The window's visible flag keeps its default. The first test relies on the window starting
    // hidden: it checks is_visible() is false before it shows the window.
    AppContext ctx;
    ctx.version = "0.1.0";
    ctx.csp = std::move(csp);
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "test";
    main.inner_size = {400, 300};
    // The context holds one window, so "main" is the first window and owns the web context.
    ctx.windows = {main};
    ctx.assets = std::move(assets);
    ctx.authority = std::make_shared<EventsOnly>();
    return ctx;
}

// A loopback web server that answers every request with a small page, so that a navigation away from the
// application's pages would succeed if the shell let it; it counts the requests.
class LoopbackPage {
public:
    // sin_port is left at zero by the value-initialisation, so bind picks a free loopback port and
    // getsockname reads it back. On any failure the constructor returns early: port_ stays 0 and
    // no thread starts.
    explicit LoopbackPage(std::string body = "<p>elsewhere</p>") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The checks run in order and stop at the first failure. A socket that failed to open is
        // never bound.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        // The reply is built once and captured by value. For the default body "<p>elsewhere</p>"
        // (16 bytes) it carries "Content-Length: 16". HTTP/1.0 lets the server close each
        // connection after one answer.
        thread_ = std::thread([this, fd = fd_, stop = stop_[0], reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                                       std::to_string(body.size()) + "\r\n\r\n" + body] {
            // Waits for the socket or for the end of the test, whichever comes first.
            auto ready = [stop](int socket, int ms) {
                // Slot 0 is the socket to wait on and slot 1 the stop pipe. Both are polled
                // together so that a stop request wakes a blocked wait.
                pollfd p[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
                // True only when poll saw activity, the stop pipe is still quiet, and the socket
                // is readable, hung up or in error. A timeout returns 0, so a wait that times out
                // is false as well.
                return ::poll(p, 2, ms) > 0 && (p[1].revents == 0) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
            };
            // The timeout of -1 blocks until a connection arrives or the destructor writes the
            // stop byte; the stop byte ends the loop.
            while (ready(fd, -1)) {
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                // A failed accept is skipped, and the loop goes back to waiting.
                if (c < 0) continue;
                // The web view may open a connection ahead of its need and send nothing on it: one that stays
                // silent is closed, not waited on, so that it holds up neither the next one nor the test's end.
                if (ready(c, 2000)) {
                    // Only connections that send something within 2000 ms are counted. Speculative
                    // connections that stay silent therefore never raise the count that the
                    // development-server test compares.
                    ++requests_;
                    // The request is read once and never parsed. Every request, whatever its path
                    // or method, gets the same reply.
                    char buf[2048];
                    (void)::recv(c, buf, sizeof buf, 0);
                    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                ::close(c);
            }
        });
    }
    // Writing the stop byte wakes the thread's poll so join returns. If the constructor failed
    // before making the pipe, stop_[1] is -1 and no thread runs, so neither the write nor the join
    // happens.
    ~LoopbackPage() {
        if (stop_[1] >= 0) (void)::write(stop_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int f : {fd_, stop_[0], stop_[1]})
            if (f >= 0) ::close(f);
    }
    // The address ends in a slash. The development-server test strips that slash to get the origin
    // the page reports.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The count is atomic because the server thread increments it while the test thread reads it.
    int requests() const { return requests_.load(); }

private:
    // The listening socket, -1 until socket() succeeds.
    int fd_ = -1;
    // The stop pipe: [0] is polled by the server thread and [1] is written by the destructor. Both
    // stay -1 if no pipe was made.
    int stop_[2] = {-1, -1};
    // The port chosen by the kernel, 0 until the socket is bound.
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The page's CSP is script-src 'self', so the inline script must not run and the page reports
// "inline:false". Only /app.js, from the page's own origin, runs.
const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script src="/app.js" defer></script>
</head><body><div data-shell-drag-region></div><img id="inside"><img id="outside"></body></html>)";

// The page's side of the bridge. call gives each request the next id, stores its callback and
// posts the JSON. settle, which the backend's deliver calls with (id, ok, value), runs and removes
// that callback. emit runs the listeners for an event name. PATHS is spliced in just before "var
// S" by the test.
const char* app_js = R"JS((function () {
  var S = window.__SHELL__;
  var next = 1, waiting = {}, listeners = {};
  S.settle = function (id, ok, value) { var w = waiting[id]; if (w) { delete waiting[id]; w(ok, value); } };
  S.emit = function (name, payload) { (listeners[name] || []).forEach(function (f) { f(payload); }); };
  function call(cmd, args, done) {
    var id = next++;
    waiting[id] = done || function () {};
    S.post(JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
  }
  function report(what) { call('report', { what: String(what) }); }
  function on(name, f) {
    (listeners[name] = listeners[name] || []).push(f);
    call('plugin:event|listen', { event: name }, function (ok) { if (!ok) report('listen failed: ' + name); });
  }
  on('window:focus', function () { report('focus'); });
  on('window:hidden', function () { report('hidden'); });
  on('ping', function (p) { report('event:ping:' + JSON.stringify(p)); });
  report('inline:' + (window.inlineRan === true));
  report('bridge:' + S.label + ':' + S.version);
  call('greet', { who: 'page' }, function (ok, v) { report('greet:' + ok + ':' + v); });
  call('plugin:echo|say', { x: 1 }, function (ok, v) { report('echo:' + ok + ':' + v); });
  call('nope', {}, function (ok, v) { report('nope:' + ok + ':' + v); });
  ['inside', 'outside'].forEach(function (id) {
    var img = document.getElementById(id);
    img.onload = function () { report('img-' + id + ':loaded:' + img.naturalWidth); };
    img.onerror = function () { report('img-' + id + ':error'); };
    img.src = 'asset://localhost/' + encodeURIComponent(PATHS[id]);
  });
  [['range-tail', 'big', 'bytes=1073741820-'], ['range-head', 'small', 'bytes=0-3']].forEach(function (c) {
    fetch('asset://localhost/' + encodeURIComponent(PATHS[c[1]]), { headers: { Range: c[2] } })
      .then(function (r) {
        return r.text().then(function (t) { report(c[0] + ':' + r.status + ':' + t); });
      })
      .catch(function (e) { report(c[0] + ':failed:' + e); });
  });
  // Neither a new window nor a navigation may take the page away from the application's own pages.
  window.open(PATHS.elsewhere);
  location.href = PATHS.elsewhere;
  setTimeout(function () { report('stayed:' + location.protocol); }, 300);
  report('ready');
})();
)JS";

// A 1 x 1 PNG picture.
const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                             0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
                             0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                             0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                             0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// One hidden window reports each check back through the "report" command. When every expected kind
// of report has arrived, the handler shows and focuses the window. The focus event makes the
// handler hide it, and the hidden event ends the run with code 0.
TEST(ShellOnX11, PageTalksToTheNativeSideUnderItsPolicy) {
    testing::XSession session;
    std::string failed = session.start();
    // start() returns an empty string on success and an error text otherwise.
    ASSERT_TRUE(failed.empty()) << failed;

    // Only pics is on the asset allow list. The same picture under secret must be refused.
    fs::path pics = session.scratch() / "pics", secret = session.scratch() / "secret";
    fs::create_directories(pics);
    fs::create_directories(secret);
    // Both folders get an identical PNG, so the two image loads differ only in whether the allow
    // list covers the path.
    for (auto& dir : {pics, secret}) std::ofstream(dir / "dot.png", std::ios::binary).write((const char*)png, sizeof png);

    // A copy of the script, to receive the PATHS line.
    std::string js = app_js;
    {
        // A sparse file of 1 GiB: only its last bytes are ever read.
        std::ofstream big(pics / "big.bin", std::ios::binary);
        // The write position is 2^30 - 4 = 1073741820. Writing the four bytes "TAIL" there makes
        // the file exactly 1073741824 bytes long with a hole before them. The page's
        // "bytes=1073741820-" then asks for the last 4 bytes, and on_asset_request answers 206
        // with "Content-Range: bytes 1073741820-1073741823/1073741824".
        big.seekp((std::streamoff(1) << 30) - 4);
        big << "TAIL";
    }
    // The file is 8 bytes long. "bytes=0-3" gives "abcd" with Content-Range "bytes 0-3/8".
    std::ofstream(pics / "small.txt") << "abcdefgh";
    // The loopback server is the target of the page's window.open and navigation. Both must leave
    // the page on the application's scheme.
    LoopbackPage elsewhere;
    // The paths go into the JSON text unescaped. They must therefore contain no quote or
    // backslash.
    std::string paths = "{\"elsewhere\":\"" + elsewhere.url() + "\",\"inside\":\"" + (pics / "dot.png").string() + "\",\"outside\":\"" + (secret / "dot.png").string() +
                        "\",\"big\":\"" + (pics / "big.bin").string() + "\",\"small\":\"" + (pics / "small.txt").string() + "\"}";
    // The insertion goes before the first "  var S = window", so PATHS is declared inside the
    // script's function before anything uses it.
    js.insert(js.find("  var S = window"), "  var PATHS = " + paths + ";\n");
    auto assets = std::make_shared<testing::MapAssets>();
    // The keys carry a leading slash, like the request paths the page handler looks up.
    assets->add("/index.html", index_html, "text/html");
    assets->add("/app.js", js, "text/javascript");

    // script-src 'self' blocks the inline script. img-src asset: lets the pictures load, and
    // connect-src asset: lets the ranged fetches through.
    AppContext ctx = one_window_context(assets, "default-src 'self'; img-src 'self' asset:; connect-src asset:; script-src 'self'");
    ctx.asset_protocol.enabled = true;
    ctx.asset_protocol.allow = {pics.string() + "/**"};

    std::vector<std::string> reports;
    // seen keeps the part of each report before its first colon. The handler tests it to decide
    // when every check has reported.
    std::set<std::string> seen;
    // shown makes sure the show-and-focus step happens only once, because every later report also
    // finds all the prefixes.
    bool shown = false;
    Builder builder;
    // The echo plugin's command must never run: EventsOnly refuses it, and the page's callback
    // receives the refusal text instead.
    Plugin echo{"echo", {}, {}};
    echo.commands["say"] = [](PluginCall& c) { c.responder.resolve("should not run"); };
    ASSERT_TRUE(builder.plugin(std::move(echo)));
    // Returning true means the handler took the command. Returning false leaves it unhandled, and
    // for "nope" the page then receives "command nope not found".
    builder.invoke_handler([&](CommandRequest& r) {
        if (r.name == "greet") {
            // Answered later, from another thread, as an engine command would be.
            std::thread([resp = r.responder, w = r.window_label] { resp.resolve("hello from " + w); }).detach();
            return true;
        }
        // Commands other than greet and report fall through as unhandled.
        if (r.name != "report") return false;
        const std::string* what = r.args.find_string("what");
        std::string w = what ? *what : "?";
        reports.push_back(w);
        // For example, "img-inside:loaded:1" is recorded as "img-inside". A report without a
        // colon, such as "ready", is kept whole because find returns npos.
        seen.insert(w.substr(0, w.find(':')));
        r.responder.resolve(nullptr);
        App& app = *r.app;
        // The page posts its listen calls before it reports "ready", so the "ping" listener is
        // registered by the time this event arrives.
        if (w == "ready") app.emit("ping", json::Object{{"n", json::Value(1)}});
        bool all = true;
        // Eleven prefixes, one for each check the page makes before the window is shown.
        for (auto k : {"inline", "bridge", "greet", "echo", "nope", "img-inside", "img-outside", "event", "range-tail", "range-head", "stayed"}) all &= seen.count(k) > 0;
        if (all && !shown) {
            shown = true;
            auto win = app.window("main");
            EXPECT_FALSE(win->is_visible());   // created hidden
            EXPECT_TRUE(win->show());
            // Focusing the window fires window:focus. The page reports "focus", and the handler
            // answers by hiding the window.
            EXPECT_TRUE(win->set_focus());
        }
        if (w == "focus") {
            // Hiding fires window:hidden. The hidden page still receives it and reports "hidden",
            // which ends the run.
            EXPECT_TRUE(app.window("main")->hide());
        }
        if (w == "hidden") app.exit(0);
        return true;
    });
    auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    // A watchdog: if the run is not over after 60 s, the application exits with 3, and the code
    // check fails with every report printed.
    g_timeout_add_seconds(60, [](gpointer a) -> gboolean { static_cast<App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
    // run returns the code passed to exit.
    int code = (*app)->run();

    std::string all;
    // Every report goes into the failure messages, so a failed check shows how far the page got.
    for (auto& r : reports) all += r + "\n";
    EXPECT_EQ(code, 0) << all;
    auto has = [&](const std::string& r) { return std::find(reports.begin(), reports.end(), r) != reports.end(); };
    EXPECT_TRUE(has("inline:false")) << all;
    EXPECT_TRUE(has("bridge:main:0.1.0")) << all;
    EXPECT_TRUE(has("greet:true:hello from main")) << all;
    // The refusal text the page receives for a command that the authority did not grant.
    EXPECT_TRUE(has("echo:false:plugin:echo|say not allowed on window \"main\"")) << all;
    EXPECT_TRUE(has("nope:false:command nope not found")) << all;
    EXPECT_TRUE(has("event:ping:{\"n\":1}")) << all;
    // The naturalWidth of the 1 x 1 picture.
    EXPECT_TRUE(has("img-inside:loaded:1")) << all;
    // secret is not covered by the allow list, so the picture fails to load.
    EXPECT_TRUE(has("img-outside:error")) << all;
    EXPECT_TRUE(has("range-tail:206:TAIL")) << all;
    EXPECT_TRUE(has("range-head:206:abcd")) << all;
    // After window.open and the assignment to location.href, the page is still on the
    // application's scheme 300 ms later.
    EXPECT_TRUE(has("stayed:app:")) << all;
    EXPECT_TRUE(has("focus")) << all;
    EXPECT_TRUE(has("hidden")) << all;
}

// Files of an indexed folder that try to speak for the application: an SVG document with script, reached through
// a link named like a PDF file in an <object>, in an <iframe> and directly, and an HTML file in a frame. None
// of them gets a command run, while the page's own calls still go through and SVG pictures still show.
const char* svg_payload = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="red"/>
<script>
function pwn(how) { return JSON.stringify({ id: 9000, cmd: 'pwn', args: { how: how } }); }
try { window.webkit.messageHandlers.ipc.postMessage(pwn('own-handler')); } catch (e) {}
try { window.webkit.messageHandlers.ipc.postMessage('0123456789abcdef0123456789abcdef' + pwn('guessed-secret')); } catch (e) {}
try { window.__SHELL__.post(pwn('own-bridge')); } catch (e) {}
try { top.__SHELL__.post(pwn('top-bridge')); } catch (e) {}
try { top.document.dispatchEvent(new CustomEvent('shell-bridge-post', { detail: pwn('top-event') })); } catch (e) {}
try { top.webkit.messageHandlers.ipc.postMessage(pwn('top-handler')); } catch (e) {}
</script></svg>)";

// Scripts in an HTML file that post the "pwn" command both directly and through the top frame's
// bridge. Neither may get the command run.
const char* html_payload = R"(<!doctype html><script>
try { window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ id: 9001, cmd: 'pwn', args: { how: 'html' } })); } catch (e) {}
try { top.__SHELL__.post(JSON.stringify({ id: 9002, cmd: 'pwn', args: { how: 'html-top' } })); } catch (e) {}
</script>)";

// left starts at frames.length + 2 = 6: the four frames plus the two images. Once all six have
// loaded or failed, a greet call ends the test. The two HTML frames are not counted, because they
// never load.
const char* frames_js = R"JS((function () {
  var S = window.__SHELL__, next = 1, waiting = {};
  S.settle = function (id, ok, value) { var w = waiting[id]; if (w) { delete waiting[id]; w(ok, value); } };
  function call(cmd, args, done) { var id = next++; waiting[id] = done || function () {}; S.post(JSON.stringify({ id: id, cmd: cmd, args: args })); }
  function report(what) { call('report', { what: what }); }
  function asset(p) { return 'asset://localhost/' + encodeURIComponent(p); }
  var frames = [
    ['object', 'object-pdf-link', PATHS.link, 'application/pdf'],
    ['object', 'object-svg', PATHS.svg, ''],
    ['iframe', 'iframe-svg', PATHS.svg, ''],
    ['iframe', 'iframe-pdf-link', PATHS.link, ''],
  ];
  // An HTML file is of a type that no frame shows: it never loads, and is waited for by nobody.
  [['iframe', PATHS.html, ''], ['object', PATHS.html, 'text/html']].forEach(function (f) {
    var el = document.createElement(f[0]);
    if (f[0] === 'object') { el.data = asset(f[1]); el.type = f[2]; } else el.src = asset(f[1]);
    document.body.appendChild(el);
  });
  var left = frames.length + 2;
  function done(what) {
    report(what);
    if (--left === 0) call('greet', {}, function (ok, v) { report('finished:' + ok + ':' + v); });
  }
  frames.forEach(function (f) {
    var el = document.createElement(f[0]);
    if (f[0] === 'object') { el.data = asset(f[2]); if (f[3]) el.type = f[3]; } else el.src = asset(f[2]);
    el.onload = function () { done(f[1] + ':load'); };
    el.onerror = function () { done(f[1] + ':error'); };
    document.body.appendChild(el);
  });
  [['img-svg', PATHS.svg], ['img-hidden', PATHS.hidden]].forEach(function (c) {
    var img = new Image();
    img.onload = function () { done(c[0] + ':loaded:' + img.naturalWidth); };
    img.onerror = function () { done(c[0] + ':error'); };
    img.src = asset(c[1]);
    document.body.appendChild(img);
  });
  // The page's own world sees no message handler: only the bridge's relay does.
  report('page-handler:' + !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc));
})();)JS";

// Any "pwn" command that reaches the handler is recorded, and the test expects none. The page's
// own greet must still be answered, and SVG pictures, hidden files included, must still load.
TEST(ShellOnX11, FramesAndFilesOfTheAssetProtocolReachNoCommand) {
    testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;
    fs::path docs = session.scratch() / "home" / "Downloads";
    fs::create_directories(docs / ".hidden");
    std::ofstream(docs / "payload.svg") << svg_payload;
    std::ofstream(docs / "payload.html") << html_payload;
    std::ofstream(docs / ".hidden" / "dot.png", std::ios::binary).write((const char*)png, sizeof png);
    // A relative link: report.pdf, in the same folder, resolves to payload.svg.
    fs::create_symlink("payload.svg", docs / "report.pdf");

    std::string js = frames_js;
    std::string paths = "{\"link\":\"" + (docs / "report.pdf").string() + "\",\"svg\":\"" + (docs / "payload.svg").string() +
                        "\",\"html\":\"" + (docs / "payload.html").string() + "\",\"hidden\":\"" +
                        (docs / ".hidden" / "dot.png").string() + "\"}";
    js.insert(js.find("  var S = window"), "  var PATHS = " + paths + ";\n");
    auto assets = std::make_shared<testing::MapAssets>();
    assets->add("/index.html", R"(<!doctype html><html><head><script src="/app.js" defer></script></head><body></body></html>)",
                "text/html");
    assets->add("/app.js", js, "text/javascript");

    AppContext ctx;
    ctx.version = "0.1.0";
    // As open as a page could be made: frames and objects of the asset scheme are all allowed to load.
    ctx.csp = "default-src 'self'; img-src 'self' asset:; object-src 'self' asset:; frame-src 'self' asset:; script-src 'self'";
    ctx.asset_protocol.enabled = true;
    ctx.asset_protocol.allow = {"/**"};
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "frames";
    main.inner_size = {600, 400};
    // This window is shown from the start, so its frames and objects are laid out and load.
    main.visible = true;
    ctx.windows = {main};
    ctx.assets = assets;
    ctx.authority = std::make_shared<EventsOnly>();

    std::vector<std::string> reports, pwned;
    Builder builder;
    builder.invoke_handler([&](CommandRequest& r) {
        // Any "pwn" reaching here means a frame or file got a command run. It is answered so that
        // nothing waits, and it is recorded for the check.
        if (r.name == "pwn") {
            const std::string* how = r.args.find_string("how");
            pwned.push_back(how ? *how : "?");
            r.responder.resolve(nullptr);
            return true;
        }
        if (r.name == "greet") {
            r.responder.resolve("hello");
            return true;
        }
        if (r.name != "report") return false;
        // Every report from this page carries "what", so the result of find_string is used without
        // a check.
        std::string w = *r.args.find_string("what");
        reports.push_back(w);
        r.responder.resolve(nullptr);
        // The final greet answer ends the run with code 0.
        if (w.starts_with("finished:")) r.app->exit(0);
        return true;
    });
    auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    g_timeout_add_seconds(60, [](gpointer a) -> gboolean { static_cast<App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
    int code = (*app)->run();

    std::string all, attacks;
    for (auto& r : reports) all += r + "\n";
    for (auto& p : pwned) attacks += p + " ";
    EXPECT_EQ(code, 0) << all;
    // The names printed here say which of the scripts got through.
    EXPECT_TRUE(pwned.empty()) << "commands run from frames: " << attacks << "\n" << all;
    auto has = [&](const std::string& r) { return std::find(reports.begin(), reports.end(), r) != reports.end(); };
    EXPECT_TRUE(has("finished:true:hello")) << all;
    // The message handler is registered only in the bridge's own world, so the page's world sees
    // no webkit.messageHandlers.ipc.
    EXPECT_TRUE(has("page-handler:false")) << all;
    // The SVG declares a width of 8.
    EXPECT_TRUE(has("img-svg:loaded:8")) << all;
    EXPECT_TRUE(has("img-hidden:loaded:1")) << all;
}

// Runs the command through the shell and returns everything it wrote to standard output. If popen
// fails, the result is empty.
std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// Two windows with opposite settings are shown. Once the window manager has framed both, their X
// properties are read with xprop and xwininfo and compared with what each configuration asks for.
TEST(ShellOnX11, WindowsTakeTheirConfigurationAndFlags) {
    testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;
    auto assets = std::make_shared<testing::MapAssets>();
    assets->add("/index.html", "<!doctype html><title>x</title>", "text/html");

    WindowConfig panel;
    panel.label = "panel";
    panel.page = "index.html";
    panel.title = "panel-window";
    panel.inner_size = {400, 300};
    panel.min_inner_size = Size{300, 200};
    panel.decorations = false;
    panel.transparent = true;
    panel.always_on_top = true;
    panel.skip_taskbar = true;
    // plain starts as a copy of panel, and each differing field is then set back. The two windows
    // differ only in these fields.
    WindowConfig plain = panel;
    plain.label = "plain";
    plain.title = "plain-window";
    plain.min_inner_size.reset();
    plain.decorations = true;
    plain.transparent = false;
    plain.always_on_top = false;
    plain.skip_taskbar = false;
    AppContext ctx;
    ctx.windows = {panel, plain};
    ctx.assets = assets;

    Builder builder;
    // setup shows both windows, then makes the panel sticky through set_flag, which calls
    // gtk_window_stick.
    builder.setup([](App& app) -> std::expected<void, std::string> {
        for (auto label : {"panel", "plain"}) {
            auto w = app.window(label);
            if (!w) return std::unexpected(std::string("no window ") + label);
            if (auto r = w->show(); !r) return r;
        }
        // Made sticky later, as a floating panel is.
        return app.window("panel")->set_flag(WindowFlag::visible_on_all_workspaces, true);
    });
    auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    App* a = app->get();
    // Done once the window manager has taken both windows in (it gives each its frame extents).
    struct Wait {
        App* app;
        int rounds = 0;
    } wait{a};
    g_timeout_add(100, [](gpointer p) -> gboolean {
        auto* w = static_cast<Wait*>(p);
        bool managed = true;
        for (auto title : {"panel-window", "plain-window"})
            managed &= command_output(std::string("xprop -name ") + title + " _NET_FRAME_EXTENTS 2>&1").find(" = ") != std::string::npos;
        if (managed || ++w->rounds > 100) {
            w->app->exit(managed ? 0 : 4);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }, &wait);
    // The properties are read only after the loop has exited with 0, when both windows have been
    // framed.
    ASSERT_EQ(a->run(), 0);

    struct Case {
        const char* title;
        bool above, skip, sticky, rgba, frame;
        // The text WM_NORMAL_HINTS must contain. An empty string means nothing is checked.
        const char* min_size;   // empty: none
    } cases[] = {
        // No compositor runs here: a transparent window could show only black through, so it is not given the
        // RGBA visual.
        {"panel-window", true, true, true, false, false, "minimum size: 300 by 200"},
        {"plain-window", false, false, false, false, true, ""},
    };
    // SCOPED_TRACE puts the window's title on every failure inside the loop.
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string props = command_output(std::string("xprop -name ") + c.title +
                                           " _NET_WM_STATE WM_NORMAL_HINTS _NET_FRAME_EXTENTS _NET_WM_DESKTOP 2>&1");
        std::string info = command_output(std::string("xwininfo -name ") + c.title + " 2>&1");
        EXPECT_EQ(props.find("_NET_WM_STATE_ABOVE") != std::string::npos, c.above) << props;
        EXPECT_EQ(props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos, c.skip) << props;
        EXPECT_EQ(props.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos, c.skip) << props;
        // 4294967295 is 0xFFFFFFFF, which EWMH's _NET_WM_DESKTOP uses for a window shown on all
        // desktops. Only the sticky panel should have it.
        EXPECT_EQ(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos, c.sticky) << props;
        // All-zero extents mean the window manager drew no frame, as for the undecorated panel.
        EXPECT_EQ(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0") == std::string::npos, c.frame) << props;
        // A depth of 32 would mean the RGBA visual. Neither window should have it here.
        EXPECT_EQ(info.find("Depth: 32") != std::string::npos, c.rgba) << info;
        if (*c.min_size) {
            EXPECT_NE(props.find(c.min_size), std::string::npos) << props;
        }
        // Both windows keep their configured width of 400.
        EXPECT_NE(info.find("Width: 400"), std::string::npos) << info;
    }
}

// What the user does through the window manager: drag a window by its marked strip, and close windows with
// the window manager's close key while their pages wait for answers.
TEST(ShellOnX11, DraggingAndClosingThroughTheWindowManager) {
    testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;
    auto assets = std::make_shared<testing::MapAssets>();
    assets->add("/index.html", R"(<!doctype html><html><head><link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script></head><body><div data-shell-drag-region></div></body></html>)", "text/html");
    assets->add("/style.css", "html,body{margin:0} [data-shell-drag-region]{height:60px;background:#777}", "text/css");
    assets->add("/app.js", R"JS((function () {
  var S = window.__SHELL__, next = 1, waiting = {};
  S.settle = function (id, ok, value) { var w = waiting[id]; if (w) { delete waiting[id]; w(ok, value); } };
  function call(cmd, args, done) { var id = next++; waiting[id] = done || function () {}; S.post(JSON.stringify({ id: id, cmd: cmd, args: args })); }
  function report(what) { call('report', { what: what }); }
  call('hold', {}, function (ok, v) { report('held:' + S.label + ':' + ok + ':' + v); });
  report('ready:' + S.label);
})();)JS", "text/javascript");

    // Grants only window|start_dragging, and only to the "drag" window. The hold and report
    // commands go to the handler.
    class DragForDragOnly : public CommandAuthority {
    public:
        std::optional<Grant> resolve(std::string_view plugin, std::string_view command, std::string_view window,
                                     bool) const override {
            if (plugin == "window" && command == "start_dragging" && window == "drag") return Grant{};
            return std::nullopt;
        }
    };
    AppContext ctx;
    ctx.csp = "default-src 'self'";
    ctx.assets = assets;
    ctx.authority = std::make_shared<DragForDragOnly>();
    // The three windows are shown where the window manager puts them, not centred.
    for (auto label : {"keep", "gone", "drag"}) {
        WindowConfig w;
        w.label = label;
        w.page = "index.html";
        w.title = std::string(label) + "-window";
        w.inner_size = {300, 200};
        w.visible = true;
        w.centred = false;
        ctx.windows.push_back(w);
    }

    // The handlers run on the main loop and the user thread reads seen and held, so both are
    // touched only under this mutex.
    std::mutex mutex;
    std::vector<std::string> seen;   // reports of the pages and window events, in order
    std::vector<Responder> held;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    auto saw = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), what) != seen.end();
    };

    Builder builder;
    builder.invoke_handler([&](CommandRequest& r) {
        if (r.name == "hold") {
            std::lock_guard lock(mutex);
            // The responder is kept unanswered. Its page waits until the user thread resolves
            // every held responder after the closes.
            held.push_back(r.responder);
            return true;
        }
        if (r.name != "report") return false;
        note(*r.args.find_string("what"));
        r.responder.resolve(nullptr);
        return true;
    });
    builder.on_window_event([&](Window& w, WindowEvent& e) {
        // The kind, cast to int, indexes this array, so the names follow WindowEventKind's order.
        const char* names[] = {"focused", "blurred", "hidden", "close_requested", "destroyed"};
        note(w.label() + ":" + names[int(e.kind())]);
        // Closing "keep" is refused and the window is hidden instead. on_delete then returns TRUE,
        // so GTK keeps the window.
        if (e.kind() == WindowEventKind::close_requested && w.label() == "keep") {
            e.prevent_close();
            EXPECT_TRUE(w.hide());
        }
    });
    auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    App* a = app->get();

    // Each default is the opposite of the expected value, so the checks fail if the user thread
    // never records an outcome.
    struct Outcome {
        std::string failure;
        int dx = 0, dy = 0;
        bool gone_exists = true, keep_exists = false, keep_visible = true;
    } outcome;
    // The user, on a thread of its own: the main loop must keep running while the tools act.
    std::thread user([&] {
        // Polls up to 200 times at 50 ms, about 10 s, and records what timed out.
        auto wait_for = [&](auto pred, const char* what) {
            for (int i = 0; i < 200; ++i) {
                if (pred()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            outcome.failure = std::string("timed out waiting for ") + what;
            return false;
        };
        auto position = [](const char* title) {
            // The window is found by its exact title. The "Position: x,y" line is parsed, and
            // -1,-1 comes back when it is absent.
            std::string g = command_output(std::string("xdotool search --name '^") + title + "$' getwindowgeometry 2>&1");
            int x = -1, y = -1;
            auto at = g.find("Position: ");
            if (at != std::string::npos) std::sscanf(g.c_str() + at, "Position: %d,%d", &x, &y);
            return std::pair{x, y};
        };
        bool ok = wait_for([&] { return saw("ready:keep") && saw("ready:gone") && saw("ready:drag"); }, "pages") &&
                  wait_for([&] {
                      for (auto t : {"keep-window", "gone-window", "drag-window"})
                          if (command_output(std::string("xprop -name ") + t + " _NET_FRAME_EXTENTS 2>&1").find(" = ") == std::string::npos)
                              return false;
                      return true;
                  }, "the window manager");
        if (ok) {
            auto [x0, y0] = position("drag-window");
            // The press lands 40 px right and 20 px down from the window's position, inside the 60
            // px strip the style sheet gives the drag region. The pointer then moves by 200 x 150
            // before release, and the checks expect a move of more than 100 x 80.
            std::string drag = "xdotool search --name '^drag-window$' windowactivate --sync; xdotool mousemove " +
                               std::to_string(x0 + 40) + " " + std::to_string(y0 + 20) + " sleep 0.2 mousedown 1 sleep 0.5 mousemove " +
                               std::to_string(x0 + 240) + " " + std::to_string(y0 + 170) + " sleep 0.5 mouseup 1 sleep 0.3";
            std::system(drag.c_str());
            auto [x1, y1] = position("drag-window");
            outcome.dx = x1 - x0;
            outcome.dy = y1 - y0;
            // "keep" is closed first and must end hidden. "gone" must end destroyed. The loop
            // stops at the first close that times out.
            for (auto label : {"keep", "gone"}) {
                testing::ask_window_manager_to_close(
                    command_output(std::string("xdotool search --name '^") + label + "-window$' 2>/dev/null"));
                const char* done = std::string_view(label) == "keep" ? "keep:hidden" : "gone:destroyed";
                if (!wait_for([&] { return saw(done); }, done)) break;
            }
            // Late answers: the hidden page still gets its own, the closed window's page is gone.
            {
                std::lock_guard lock(mutex);
                // The held responders are resolved only after both closes. The hidden "keep" page
                // must still get its answer, and the destroyed "gone" page must not report one.
                for (auto& r : held) r.resolve("late");
                held.clear();
            }
            wait_for([&] { return saw("held:keep:true:late"); }, "the late answer");
        }
        // The windows are queried on the main loop, through run_on_main, and the run then ends
        // with 0.
        a->run_on_main([&] {
            outcome.gone_exists = a->window("gone").has_value();
            outcome.keep_exists = a->window("keep").has_value();
            outcome.keep_visible = outcome.keep_exists && a->window("keep")->is_visible();
            a->exit(0);
        });
    });
    int code = a->run();
    // The user thread is joined after run returns, so outcome is read only once both threads have
    // finished with it.
    user.join();

    std::string log;
    for (auto& s : seen) log += s + "\n";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(outcome.failure, "") << log;
    EXPECT_GT(outcome.dx, 100) << log;
    EXPECT_GT(outcome.dy, 80) << log;
    EXPECT_TRUE(saw("keep:close_requested")) << log;
    EXPECT_TRUE(saw("gone:close_requested")) << log;
    EXPECT_FALSE(outcome.gone_exists);
    EXPECT_TRUE(outcome.keep_exists);
    EXPECT_FALSE(outcome.keep_visible);
    EXPECT_FALSE(saw("held:gone:true:late")) << log;
    // "drag" is never closed, so its held call must be answered "late", not reported as dropped.
    EXPECT_FALSE(saw("held:drag:false:command was dropped without an answer")) << log;
}

// A development build's window takes its page from the development server, and that top document reaches the
// application's commands. A context that does not turn the server on (every release build's) loads the embedded
// page with the same address set and asks the server nothing.
TEST(ShellOnX11, DevelopmentServerPagesOnlyWhereTheContextTurnsThemOn) {
    // The same loopback server serves both rounds. Its request count shows whether the second
    // round asked it for anything.
    testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;

    // The development page reports its origin in its first command, which ends the round.
    LoopbackPage dev(R"(<!doctype html><html><body><script>
window.__SHELL__.post(JSON.stringify({ id: 1, cmd: 'report', args: { what: 'page:' + location.origin } }));
</script></body></html>)");
    auto assets = std::make_shared<testing::MapAssets>();
    assets->add("/index.html", R"(<!doctype html><html><head><script src="/app.js" defer></script></head></html>)",
                "text/html");
    assets->add("/app.js",
                "window.__SHELL__.post(JSON.stringify({ id: 1, cmd: 'report', args: { what: 'page:' + location.protocol } }));",
                "text/javascript");

    // The first round turns the server on. The second turns it off with the same dev_url set, so
    // only the dev_server flag differs.
    for (bool dev_server : {true, false}) {
        AppContext ctx = one_window_context(assets, "default-src 'self'; script-src 'self'");
        ctx.dev_url = dev.url();
        ctx.dev_server = dev_server;

        std::vector<std::string> reports;
        Builder builder;
        // The first command ends the round, so reports holds exactly the one from whichever page
        // loaded.
        builder.invoke_handler([&](CommandRequest& r) {
            const std::string* what = r.args.find_string("what");
            reports.push_back(r.name + (what ? ":" + *what : ""));
            r.responder.resolve(nullptr);
            r.app->exit(0);
            return true;
        });
        auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
        ASSERT_TRUE(app) << app.error();
        // Removed after the run: it must not fire in the next round, on an application that is gone.
        const guint deadline = g_timeout_add_seconds(
            60, [](gpointer a) -> gboolean { static_cast<App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
        // Taken before the run, so the count in the second round is compared against that round
        // alone.
        const int requests_before = dev.requests();
        int code = (*app)->run();
        // A watchdog that fired (code 3) has already removed itself by returning G_SOURCE_REMOVE,
        // so it is removed here only when it has not fired.
        if (code != 3) g_source_remove(deadline);
        std::string all;
        for (auto& r : reports) all += r + "\n";
        EXPECT_EQ(code, 0) << all;
        if (dev_server) {
            std::string origin = dev.url();
            origin.pop_back();
            EXPECT_EQ(reports, (std::vector<std::string>{"report:page:" + origin})) << all;
        } else {
            // The embedded page reports its protocol, which is the page scheme's.
            EXPECT_EQ(reports, (std::vector<std::string>{"report:page:app:"})) << all;
            // Without the server turned on, the shell makes no request to it.
            EXPECT_EQ(dev.requests(), requests_before);
        }
    }
}

}  // namespace
}  // namespace shell
