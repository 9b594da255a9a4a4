// The page bridge's wire format: reading calls, writing answers and events, and the injected bridge script.
#include "shell/wire.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/assets.hpp"

#include <cmath>

namespace shell {
namespace {

// Ids are page numbers; anything beyond what a JavaScript number holds exactly cannot be one.
constexpr std::int64_t max_safe_id = (std::int64_t{1} << 53) - 1;
constexpr std::size_t max_command_bytes = 256;

std::optional<std::int64_t> read_id(const json::Value& v) {
    if (v.is_u64() && v.as_u64() <= std::uint64_t(max_safe_id)) return std::int64_t(v.as_u64());
    if (v.is_i64() && v.as_i64() >= -max_safe_id) return v.as_i64();
    if (v.is_f64()) {
        double d = v.as_f64();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= double(max_safe_id)) return std::int64_t(d);
    }
    return std::nullopt;
}

}  // namespace

std::expected<PageCall, BadCall> parse_page_call(std::string_view text) {
    // Untrusted: the text is whatever a page posted to the bridge.
    if (text.size() > max_message_bytes) return std::unexpected(BadCall{std::nullopt, "message too large"});
    auto parsed = json::parse_value(text);
    if (!parsed) return std::unexpected(BadCall{std::nullopt, "malformed message: " + parsed.error()});
    if (!parsed->is_object()) return std::unexpected(BadCall{std::nullopt, "message is not an object"});
    const json::Value* idv = parsed->find("id");
    std::optional<std::int64_t> id = idv ? read_id(*idv) : std::nullopt;
    if (!id) return std::unexpected(BadCall{std::nullopt, "message has no valid id"});
    const std::string* cmd = parsed->find_string("cmd");
    if (!cmd || cmd->empty()) return std::unexpected(BadCall{id, "message has no command name"});
    if (cmd->size() > max_command_bytes) return std::unexpected(BadCall{id, "command name too long"});
    PageCall call;
    call.id = *id;
    call.cmd = *cmd;
    const json::Value* args = parsed->find("args");
    if (!args || args->is_null()) {
        call.args = json::Object{};
    } else if (args->is_object()) {
        call.args = std::move(parsed->as_object().find("args")->second);
    } else {
        return std::unexpected(BadCall{id, "command " + *cmd + " arguments must be an object"});
    }
    return call;
}

std::optional<PluginCommand> split_plugin_command(std::string_view cmd) {
    constexpr std::string_view prefix = "plugin:";
    if (!cmd.starts_with(prefix)) return std::nullopt;
    cmd.remove_prefix(prefix.size());
    auto bar = cmd.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    PluginCommand pc{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
    if (pc.plugin.empty() || pc.command.empty()) return std::nullopt;
    return pc;
}

void Answer::write_to(std::string& out) const {
    if (const JsonText* t = text()) out += t->text();
    else json::write_value(out, *value());
}

// The script is handed to the web view to evaluate as it is (never put into a page's HTML, so a "</script>" in
// a text ends nothing), and JSON text is a JavaScript expression: U+2028 and U+2029, which the writer leaves
// unescaped, have been allowed in JavaScript strings since ES2019.
std::string settle_script(std::int64_t id, bool ok, const Answer& answer) {
    return delivery_script(settle_delivery(id, ok, answer));
}

std::string emit_script(std::string_view event, const json::Value& payload) {
    return delivery_script(emit_delivery(event, payload));
}

BridgeDelivery settle_delivery(std::int64_t id, bool ok, const Answer& answer) {
    BridgeDelivery d;
    d.entry = BridgeDelivery::Entry::settle;
    d.id = id;
    d.ok = ok;
    answer.write_to(d.json);
    return d;
}

BridgeDelivery emit_delivery(std::string_view event, const json::Value& payload) {
    BridgeDelivery d;
    d.entry = BridgeDelivery::Entry::emit;
    d.event = std::string(event);
    json::write_value(d.json, payload);
    return d;
}

std::string delivery_script(const BridgeDelivery& d) {
    std::string s;
    s.reserve(64 + d.event.size() + d.json.size());
    if (d.entry == BridgeDelivery::Entry::settle) {
        s += "window.__SHELL__&&window.__SHELL__.settle(";
        s += std::to_string(d.id);
        s += d.ok ? ",true," : ",false,";
    } else {
        s += "window.__SHELL__&&window.__SHELL__.emit(";
        s += json::write(json::Value(d.event));
        s += ',';
    }
    s += d.json;
    s += ");";
    return s;
}

std::string bridge_script(std::string_view label, std::string_view version, std::string_view dev_origin,
                          const json::Value& settings) {
    // The object is defined once per document and cannot be replaced; the client installs its own settle and
    // emit, which go through setters so that the answers to the script's own calls (negative ids) stay here.
    // Only the application's own pages get the bridge: a page that the web view was led to from elsewhere does not,
    // nor does any frame inside a page. A post is an event on this document, captured here with the functions it
    // needs so that nothing the page does later redirects it.
    std::string s = R"JS((function () {
  if (window.__SHELL__ || window.top !== window || (location.protocol !== ')JS";
    s += page_scheme;
    s += ":'";
    if (!dev_origin.empty()) s += " && location.origin !== " + json::write(json::Value(dev_origin));
    s += R"JS()) return;
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent, Post = CustomEvent;
  var settle = function () {};
  var emit = function () {};
  var ownId = 0;
  var shell = {};
  Object.defineProperty(shell, 'label', { value: )JS";
    s += json::write(json::Value(label));
    s += R"JS(, enumerable: true });
  Object.defineProperty(shell, 'version', { value: )JS";
    s += json::write(json::Value(version));
    s += R"JS(, enumerable: true });
  Object.defineProperty(shell, 'settings', { value: Object.freeze()JS";
    s += settings.is_object() ? json::write(settings) : std::string("{}");
    s += R"JS(), enumerable: true });
  Object.defineProperty(shell, 'post', { enumerable: true, value: function (text) {
    dispatch.call(doc, new Post(')JS";
    s += bridge_post_event;
    s += R"JS(', { detail: String(text) }));
  } });
  Object.defineProperty(shell, 'settle', { enumerable: true,
    get: function () { return function (id, ok, value) { if (id >= 0) settle(id, ok, value); }; },
    set: function (fn) { if (typeof fn === 'function') settle = fn; } });
  Object.defineProperty(shell, 'emit', { enumerable: true,
    get: function () { return function (name, payload) { emit(name, payload); }; },
    set: function (fn) { if (typeof fn === 'function') emit = fn; } });
  Object.defineProperty(window, '__SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target || !e.target.closest) return;
    if (!e.target.closest('[data-shell-drag-region]')) return;
    e.preventDefault();
    ownId -= 1;
    shell.post(JSON.stringify({ id: ownId, cmd: 'plugin:window|start_dragging', args: {} }));
  }, true);
})();
)JS";
    return s;
}

}  // namespace shell
