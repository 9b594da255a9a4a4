// The shell for real under Xvfb: a small application with its own embedded page calls an application command,
// is refused a plug-in command, receives events and its window's notifications, loads pictures through the
// asset protocol, and has its inline script blocked by the page policy.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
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
    std::optional<Grant> resolve(std::string_view plugin, std::string_view, std::string_view window,
                                 bool local_origin) const override {
        if (plugin == "event" && window == "main" && local_origin) return Grant{};
        return std::nullopt;
    }
};

const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script src="/app.js" defer></script>
</head><body><div data-shell-drag-region></div><img id="inside"><img id="outside"></body></html>)";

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
  report('ready');
})();
)JS";

// A 1 x 1 PNG picture.
const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                             0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
                             0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                             0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                             0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(ShellOnX11, PageTalksToTheNativeSideUnderItsPolicy) {
    testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;

    fs::path pics = session.scratch() / "pics", secret = session.scratch() / "secret";
    fs::create_directories(pics);
    fs::create_directories(secret);
    for (auto& dir : {pics, secret}) std::ofstream(dir / "dot.png", std::ios::binary).write((const char*)png, sizeof png);

    std::string js = app_js;
    {
        // A sparse file of 1 GiB: only its last bytes are ever read.
        std::ofstream big(pics / "big.bin", std::ios::binary);
        big.seekp((std::streamoff(1) << 30) - 4);
        big << "TAIL";
    }
    std::ofstream(pics / "small.txt") << "abcdefgh";
    std::string paths = "{\"inside\":\"" + (pics / "dot.png").string() + "\",\"outside\":\"" + (secret / "dot.png").string() +
                        "\",\"big\":\"" + (pics / "big.bin").string() + "\",\"small\":\"" + (pics / "small.txt").string() + "\"}";
    js.insert(js.find("  var S = window"), "  var PATHS = " + paths + ";\n");
    auto assets = std::make_shared<testing::MapAssets>();
    assets->add("/index.html", index_html, "text/html");
    assets->add("/app.js", js, "text/javascript");

    AppContext ctx;
    ctx.version = "0.1.0";
    ctx.csp = "default-src 'self'; img-src 'self' asset:; connect-src asset:; script-src 'self'";
    ctx.asset_protocol.enabled = true;
    ctx.asset_protocol.allow = {pics.string() + "/**"};
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "test";
    main.inner_size = {400, 300};
    ctx.windows = {main};
    ctx.assets = assets;
    ctx.authority = std::make_shared<EventsOnly>();

    std::vector<std::string> reports;
    std::set<std::string> seen;
    bool shown = false;
    Builder builder;
    Plugin echo{"echo", {}, {}};
    echo.commands["say"] = [](PluginCall& c) { c.responder.resolve("should not run"); };
    ASSERT_TRUE(builder.plugin(std::move(echo)));
    builder.invoke_handler([&](CommandRequest& r) {
        if (r.name == "greet") {
            // Answered later, from another thread, as an engine command would be.
            std::thread([resp = r.responder, w = r.window_label] { resp.resolve("hello from " + w); }).detach();
            return true;
        }
        if (r.name != "report") return false;
        const std::string* what = r.args.find_string("what");
        std::string w = what ? *what : "?";
        reports.push_back(w);
        seen.insert(w.substr(0, w.find(':')));
        r.responder.resolve(nullptr);
        App& app = *r.app;
        if (w == "ready") app.emit("ping", json::Object{{"n", json::Value(1)}});
        bool all = true;
        for (auto k : {"inline", "bridge", "greet", "echo", "nope", "img-inside", "img-outside", "event", "range-tail", "range-head"}) all &= seen.count(k) > 0;
        if (all && !shown) {
            shown = true;
            auto win = app.window("main");
            EXPECT_FALSE(win->is_visible());   // created hidden
            EXPECT_TRUE(win->show());
            EXPECT_TRUE(win->set_focus());
        }
        if (w == "focus") {
            EXPECT_TRUE(app.window("main")->hide());
        }
        if (w == "hidden") app.exit(0);
        return true;
    });
    auto app = std::move(builder).build(std::move(ctx), gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    g_timeout_add_seconds(60, [](gpointer a) -> gboolean { static_cast<App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
    int code = (*app)->run();

    std::string all;
    for (auto& r : reports) all += r + "\n";
    EXPECT_EQ(code, 0) << all;
    auto has = [&](const std::string& r) { return std::find(reports.begin(), reports.end(), r) != reports.end(); };
    EXPECT_TRUE(has("inline:false")) << all;
    EXPECT_TRUE(has("bridge:main:0.1.0")) << all;
    EXPECT_TRUE(has("greet:true:hello from main")) << all;
    EXPECT_TRUE(has("echo:false:plugin:echo|say not allowed on window \"main\"")) << all;
    EXPECT_TRUE(has("nope:false:command nope not found")) << all;
    EXPECT_TRUE(has("event:ping:{\"n\":1}")) << all;
    EXPECT_TRUE(has("img-inside:loaded:1")) << all;
    EXPECT_TRUE(has("img-outside:error")) << all;
    EXPECT_TRUE(has("range-tail:206:TAIL")) << all;
    EXPECT_TRUE(has("range-head:206:abcd")) << all;
    EXPECT_TRUE(has("focus")) << all;
    EXPECT_TRUE(has("hidden")) << all;
}

std::string command_output(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
    }
    return out;
}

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
    ASSERT_EQ(a->run(), 0);

    struct Case {
        const char* title;
        bool above, skip, sticky, rgba, frame;
        const char* min_size;   // empty: none
    } cases[] = {
        {"panel-window", true, true, true, true, false, "minimum size: 300 by 200"},
        {"plain-window", false, false, false, false, true, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string props = command_output(std::string("xprop -name ") + c.title +
                                           " _NET_WM_STATE WM_NORMAL_HINTS _NET_FRAME_EXTENTS _NET_WM_DESKTOP 2>&1");
        std::string info = command_output(std::string("xwininfo -name ") + c.title + " 2>&1");
        EXPECT_EQ(props.find("_NET_WM_STATE_ABOVE") != std::string::npos, c.above) << props;
        EXPECT_EQ(props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos, c.skip) << props;
        EXPECT_EQ(props.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos, c.skip) << props;
        EXPECT_EQ(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos, c.sticky) << props;
        EXPECT_EQ(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0") == std::string::npos, c.frame) << props;
        EXPECT_EQ(info.find("Depth: 32") != std::string::npos, c.rgba) << info;
        if (*c.min_size) {
            EXPECT_NE(props.find(c.min_size), std::string::npos) << props;
        }
        EXPECT_NE(info.find("Width: 400"), std::string::npos) << info;
    }
}

}  // namespace
}  // namespace shell
