// The application's own style sheet in the real web view (WebKitGTK under Xvfb): the monospace stack of the key
// caps must be drawn in a face that it names and that is installed, not in a look-alike that the system's font
// configuration substitutes for a missing name (Debian maps the later names to a thin Courier clone).
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "json/reader.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "test_assets.hpp"
#include "varlo_context/app_context.hpp"
#include "x_session.hpp"

namespace {

std::set<std::string> installed_families() {
    std::set<std::string> out;
    FILE* p = ::popen("fc-list : family", "r");
    if (!p) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::stringstream names(line);
        std::string name;
        while (std::getline(names, name, ',')) {
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            if (!name.empty()) out.insert(name);
        }
    }
    ::pclose(p);
    return out;
}

const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="STYLE"><script src="/probe.js" defer></script></head>
<body><kbd id="cap">Super+Shift+F</kbd></body></html>)";

// Measures with a canvas what the page cannot name: the height of an "x" and the width of a sample at 100 px,
// for the key cap's whole stack and for each family of it alone.
const char* probe_js = R"JS(addEventListener('load', function () {
  var S = window.__SHELL__;
  S.settle = function () {};
  S.emit = function () {};
  var stack = getComputedStyle(document.getElementById('cap')).fontFamily;
  var c = document.createElement('canvas').getContext('2d');
  function measure(family) {
    c.font = '100px ' + family;
    return Math.round(c.measureText('x').actualBoundingBoxAscent) + '/' + Math.round(c.measureText('Super+Shift+F').width);
  }
  var out = { stack: stack, '*': measure(stack) };
  stack.split(',').forEach(function (f) {
    f = f.trim();
    out[f.replace(/^"|"$/g, '')] = measure(f);
  });
  S.post(JSON.stringify({ id: 1, cmd: 'report', args: { fonts: JSON.stringify(out) } }));
});
)JS";

TEST(StyleInTheWebView, KeyCapsAreDrawnInTheFirstInstalledFaceOfTheirStack) {
    shell::testing::XSession session;
    std::string failed = session.start();
    ASSERT_TRUE(failed.empty()) << failed;

    auto real = varlo::embedded_assets();
    auto page = real->get("/index.html");
    ASSERT_TRUE(page);
    std::smatch m;
    const std::string html = shell::testing::unbrotli(page->compressed).value_or("");
    ASSERT_TRUE(std::regex_search(html, m, std::regex(R"(href="(/assets/[^"]+\.css)\")"))) << html;
    const std::string style = m[1];
    auto css = real->get(style);
    ASSERT_TRUE(css);

    auto assets = std::make_shared<shell::testing::MapAssets>();
    std::string doc = index_html;
    doc.replace(doc.find("STYLE"), 5, style);
    assets->add("/index.html", doc, "text/html");
    assets->add("/probe.js", probe_js, "text/javascript");
    assets->add_raw(style, std::string(css->compressed), "text/css");
    shell::AppContext ctx;
    ctx.version = "0.1.0";
    ctx.csp = "default-src 'self'; style-src 'self'; script-src 'self'";
    shell::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "style test";
    main.inner_size = {300, 200};
    ctx.windows = {main};
    ctx.assets = assets;

    std::string reported;
    shell::Builder builder;
    builder.invoke_handler([&](shell::CommandRequest& r) {
        if (r.name != "report") return false;
        if (const std::string* f = r.args.find_string("fonts")) reported = *f;
        r.responder.resolve(nullptr);
        r.app->exit(0);
        return true;
    });
    auto app = std::move(builder).build(std::move(ctx), shell::gtk::make_backend());
    ASSERT_TRUE(app) << app.error();
    g_timeout_add_seconds(
        90, [](gpointer a) -> gboolean { static_cast<shell::App*>(a)->exit(3); return G_SOURCE_REMOVE; }, app->get());
    ASSERT_EQ((*app)->run(), 0) << "the page did not report";

    auto fonts = json::parse_value(reported);
    ASSERT_TRUE(fonts && fonts->is_object()) << reported;
    const std::string* stack = fonts->find_string("stack");
    ASSERT_TRUE(stack);
    // The face the stack should end in: its first family that is installed under that very name, or the
    // generic one when none is.
    const auto installed = installed_families();
    std::string expected = "monospace";
    std::stringstream names(*stack);
    for (std::string name; std::getline(names, name, ',');) {
        name = std::regex_replace(name, std::regex(R"(^\s*"?|"?\s*$)"), "");
        if (installed.count(name)) {
            expected = name;
            break;
        }
    }
    const std::string* drawn = fonts->find_string("*");
    const std::string* meant = fonts->find_string(expected);
    ASSERT_TRUE(drawn && meant) << reported;
    EXPECT_EQ(*drawn, *meant) << "the stack " << *stack << " is not drawn in " << expected << ": " << reported;
    // The Linux desktop's fonts hold DejaVu Sans Mono, so the stack must name it.
    EXPECT_NE(expected, "monospace") << "no family of " << *stack << " is installed";
}

}  // namespace
