// move_to_trash from a real page: a WebKit page under Xvfb calls it through the shell's command bridge, the
// dispatcher runs it on the desktop's own trash (GIO) in a scratch home, and the page reads the answers. The
// working folder holds a file of the name that a relative path gives, which must stay where it is.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/dispatcher.hpp"
#include "core/plugin_services.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/plugins/gtk.hpp"
#include "test_assets.hpp"
#include "x_session.hpp"

namespace {

namespace fs = std::filesystem;

// The page only loads app.js from its own origin, because the content security policy set below
// allows scripts from 'self' alone and would block an inline script.
const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/app.js" defer></script></head><body></body></html>)";

// Each case is sent once the previous one has been answered; `report` hands an answer to the test.
const char* app_js = R"JS((function () {
  var S = window.__SHELL__;
  var next = 1, waiting = {};
  S.settle = function (id, ok, value) { var w = waiting[id]; if (w) { delete waiting[id]; w(ok, value); } };
  S.emit = function () {};
  function call(cmd, args, done) {
    var id = next++;
    waiting[id] = done || function () {};
    S.post(JSON.stringify({ id: id, cmd: cmd, args: args }));
  }
  var cases = CASES;
  function run(i) {
    if (i === cases.length) { call('report', { name: 'done', answer: '' }); return; }
    call('move_to_trash', { path: cases[i][1] }, function (ok, value) {
      call('report', { name: cases[i][0], answer: (ok ? 'ok:' : 'err:') + String(value) }, function () { run(i + 1); });
    });
  }
  run(0);
})();
)JS";

// Turns s into a JavaScript string literal by quoting it and escaping only double quotes and
// backslashes, so ./notes.txt becomes "./notes.txt".
std::string js_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

TEST(TrashFromThePage, ARelativePathTrashesNothingAndAnAbsoluteOneGoesToTheTrash) {
    shell::testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;

    // The file notes.txt here is the one that a relative path would name once this folder is the
    // working folder.
    const fs::path work = session.scratch() / "work";
    fs::create_directories(work);
    std::ofstream(work / "notes.txt") << "keep me";
    std::ofstream(work / "old.txt") << "throw me away";
    // The working folder is saved so it can be restored after the run. It is changed to work so
    // that "notes.txt" would resolve to the real file if the trash call accepted relative paths.
    const fs::path before = fs::current_path();
    fs::current_path(work);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"relative", "notes.txt"}, {"dotted", "./notes.txt"}, {"empty", ""}, {"absolute", (work / "old.txt").string()}};
    std::string list = "[";
    // A comma goes before every element except the first, because the size is above 1 only after
    // "[" and one element. The result is [["relative","notes.txt"],["dotted","./notes.txt"],...].
    for (const auto& [name, path] : cases) list += (list.size() > 1 ? "," : "") + ("[" + js_text(name) + "," + js_text(path) + "]");
    list += "]";
    std::string js = app_js;
    // Replaces the five-character CASES placeholder in the script with the built list.
    js.replace(js.find("CASES"), 5, list);

    auto assets = std::make_shared<shell::testing::MapAssets>();
    assets->add("/index.html", index_html, "text/html");
    assets->add("/app.js", js, "text/javascript");
    shell::AppContext ctx;
    ctx.version = "0.1.0";
    ctx.csp = "default-src 'self'; script-src 'self'";
    shell::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "trash test";
    main.inner_size = {300, 200};
    ctx.windows = {main};
    ctx.assets = assets;

    std::map<std::string, std::string> answers;
    shell::Builder builder;
    // The slot is shared with the plugin services, and the handler fills in its app on each
    // command before anything is dispatched.
    auto slot = std::make_shared<varlo::AppSlot>();
    ASSERT_TRUE(builder.manage<varlo::Services>(varlo::plugin_services(slot, &shell::gtk::plugins::move_to_trash)));
    builder.invoke_handler([&](shell::CommandRequest& r) {
        slot->app = r.app;
        // Every command except report goes to the real dispatcher, including move_to_trash.
        if (r.name != "report") return varlo::dispatch_command(r);
        const std::string* name = r.args.find_string("name");
        const std::string* answer = r.args.find_string("answer");
        if (name && answer) answers[*name] = *answer;
        // The report call has to be resolved, because the page sends its next case only from this
        // call's callback.
        r.responder.resolve(nullptr);
        // The page's final "done" report ends the run with code 0.
        if (name && *name == "done") r.app->exit(0);
        return true;
    });
    auto app = std::move(builder).build(std::move(ctx), shell::gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    // This is a watchdog: after 90 seconds it ends the app with code 3, so a page that hangs fails
    // the code check instead of blocking the test.
    g_timeout_add_seconds(
        90, [](gpointer a) -> gboolean { static_cast<shell::App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
    const int code = (*app)->run();
    // The working folder is restored before any assertion can return early.
    fs::current_path(before);

    ASSERT_EQ(code, 0) << "the page did not finish";
    EXPECT_EQ(answers["relative"], "err:failed to trash: not an absolute path: notes.txt");
    EXPECT_EQ(answers["dotted"], "err:failed to trash: not an absolute path: ./notes.txt");
    EXPECT_EQ(answers["empty"], "err:failed to trash: no path given");
    // A successful trash call resolves with null, which the page turns into "null" through
    // String(null).
    EXPECT_EQ(answers["absolute"], "ok:null");
    EXPECT_TRUE(fs::exists(work / "notes.txt"));
    EXPECT_FALSE(fs::exists(work / "old.txt"));
    // The trash folder of the scratch home, where the absolute case's file should arrive.
    const fs::path trash = session.scratch() / "home" / ".local" / "share" / "Trash" / "files";
    EXPECT_TRUE(fs::exists(trash / "old.txt"));
    EXPECT_FALSE(fs::exists(trash / "notes.txt"));
}

}  // namespace
