// The bridge plug-in and the page-side script.
#include "shell/plugins/crash_report/bridge.hpp"

#include <utility>

#include "json/writer.hpp"

namespace shell::plugins::crash_report {

namespace {

// @RELEASE@, @CLIENT_NAME@ and @CLIENT_VERSION@ become JSON strings. Calls use negative ids, which the pages' own
// client never uses, so their answers fall on no pending call of its own.
constexpr std::string_view script_template = R"js((function () {
  "use strict";
  var shell = window.__SHELL__;
  if (!shell || shell.__reporterInstalled) return;
  shell.__reporterInstalled = true;
  var RELEASE = @RELEASE@;
  var DEBUG = false;
  var nextId = -1;
  var sending = false;
  function call(cmd, args) {
    try {
      shell.post(JSON.stringify({ id: nextId--, cmd: "plugin:reporter|" + cmd, args: args }));
    } catch (e) {
      if (DEBUG) console.debug("reporter: post failed", e);
    }
  }
  function hex32() {
    var s = "";
    for (var i = 0; i < 32; i++) s += Math.floor(Math.random() * 16).toString(16);
    return s;
  }
  function text(v) {
    if (typeof v === "string") return v;
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  function frames(stack) {
    if (typeof stack !== "string") return undefined;
    var out = [];
    stack.split("\n").slice(0, 50).forEach(function (line) {
      var m = /^(.*?)@?(\S+):(\d+):(\d+)$/.exec(line.trim());
      if (m) out.unshift({ "function": m[1] || "?", filename: m[2], lineno: +m[3], colno: +m[4] });
    });
    return out.length ? { frames: out } : undefined;
  }
  function report(type, value, stack, mechanism) {
    if (sending) return;
    sending = true;
    try {
      var id = hex32();
      var event = {
        event_id: id,
        timestamp: Date.now() / 1000,
        platform: "javascript",
        level: "error",
        release: RELEASE,
        request: { url: String(location.href) },
        exception: { values: [{ type: type, value: value, stacktrace: frames(stack),
                                mechanism: { type: mechanism, handled: false } }] },
        sdk: { name: @CLIENT_NAME@, version: @CLIENT_VERSION@ }
      };
      var payload = JSON.stringify(event);
      var envelope = JSON.stringify({ event_id: id, sent_at: new Date().toISOString() }) + "\n" +
        JSON.stringify({ type: "event" }) + "\n" + payload + "\n";
      call("envelope", { envelope: envelope });
    } finally {
      sending = false;
    }
  }
  window.addEventListener("error", function (e) {
    var err = e.error;
    report(err && err.name ? err.name : "Error", err && err.message ? err.message : text(e.message),
           err && err.stack, "onerror");
  });
  window.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    report(r && r.name ? r.name : "UnhandledRejection", r && r.message ? r.message : text(r),
           r && r.stack, "onunhandledrejection");
  });
  ["debug", "info", "log", "warn", "error"].forEach(function (level) {
    var original = console[level];
    if (typeof original !== "function") return;
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
      call("breadcrumb", { type: "default", category: "console", message: parts.join(" ").slice(0, 1000),
                           level: level === "warn" ? "warning" : level === "log" ? "info" : level,
                           timestamp: Date.now() / 1000 });
      return original.apply(console, arguments);
    };
  });
})();
)js";

// Untrusted: texts from the page are bounded before they reach the ring.
std::string bounded(const std::string* s, std::size_t limit, std::string fallback = {}) {
    // A null pointer, meaning the page sent no such text, gives the fallback, so a breadcrumb
    // without "type" or "level" still gets "default" or "info".
    if (!s) return fallback;
    // The cut counts bytes: a 5000-byte message with a limit of 4096 keeps its first 4096 bytes,
    // and a shorter text is copied whole.
    return s->size() > limit ? s->substr(0, limit) : *s;
}

}  // namespace

// Fills the three marks of the template in turn, each value written by json::write_string as a
// JSON string literal so that it lands in the script as a quoted string rather than as bare code.
std::string page_script(std::string_view release, const ClientName& page_client) {
    std::string out(script_template);
    for (auto [mark, text] : {std::pair<std::string_view, std::string_view>{"@RELEASE@", release},
                              {"@CLIENT_NAME@", page_client.name},
                              {"@CLIENT_VERSION@", page_client.version}}) {
        std::string quoted;
        json::write_string(quoted, text);
        // Each mark occurs once in the template, so find succeeds and only that first occurrence
        // is replaced; a mark that was not found would make replace throw std::out_of_range.
        out.replace(out.find(mark), mark.size(), quoted);
    }
    return out;
}

// Both commands share the one client through the captured shared_ptr, which keeps it alive as long
// as the handlers exist; each call either resolves with null or rejects with a text.
shell::Plugin make_reporter_plugin(std::shared_ptr<Client> client) {
    shell::Plugin p;
    p.name = "reporter";
    p.commands["breadcrumb"] = [client](shell::PluginCall& c) {
        Breadcrumb b;
        // Every text from the page is cut to a fixed bound before it reaches the ring: 64 bytes
        // for the type, 128 for the category, 4096 for the message and 16 for the level.
        b.type = bounded(c.args.find_string("type"), 64, "default");
        b.category = bounded(c.args.find_string("category"), 128);
        b.message = bounded(c.args.find_string("message"), 4096);
        b.level = bounded(c.args.find_string("level"), 16, "info");
        // A timestamp is taken only as a floating or unsigned integer JSON number; anything else,
        // such as a string, leaves 0, which add_breadcrumb turns into the current time.
        if (const json::Value* t = c.args.find("timestamp"); t && t->is_f64()) b.timestamp = t->as_f64();
        else if (t && t->is_u64()) b.timestamp = static_cast<double>(t->as_u64());
        // Data that is not an object is dropped and the breadcrumb's data stays null, which
        // breadcrumb_json then leaves out.
        if (const json::Value* d = c.args.find("data"); d && d->is_object()) b.data = *d;
        client->add_breadcrumb(std::move(b));
        c.responder.resolve(nullptr);
    };
    p.commands["envelope"] = [client](shell::PluginCall& c) {
        const std::string* envelope = c.args.find_string("envelope");
        // A call without a text "envelope" is rejected with this message and never reaches the
        // client.
        if (!envelope) return c.responder.reject("the envelope is a text \"envelope\"");
        auto ok = client->send_envelope(*envelope);
        // The client's own reasons (reporting off, too large, no items, no header, another
        // destination) go back to the page as the rejection text.
        if (!ok) return c.responder.reject(ok.error());
        c.responder.resolve(nullptr);
    };
    return p;
}

}  // namespace shell::plugins::crash_report
