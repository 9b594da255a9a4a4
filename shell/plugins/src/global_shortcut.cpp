// Shortcut texts and codes, the registry of hot keys and the global-shortcut plug-in.
#include "shell/plugins/global_shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/support.hpp"

namespace shell::plugins {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Named keys beside letters, digits and function keys: accepted spellings, canonical name.
const std::vector<std::pair<std::string_view, std::string_view>>& named_keys() {
    static const std::vector<std::pair<std::string_view, std::string_view>> keys = {
        {"space", "Space"},       {"enter", "Enter"},       {"return", "Enter"},      {"tab", "Tab"},
        {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "Backspace"}, {"delete", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},           {"pageup", "PageUp"},
        {"pagedown", "PageDown"}, {"up", "Up"},             {"arrowup", "Up"},        {"down", "Down"},
        {"arrowdown", "Down"},    {"left", "Left"},         {"arrowleft", "Left"},    {"right", "Right"},
        {"arrowright", "Right"},
    };
    return keys;
}

std::expected<std::string, std::string> canonical_key(std::string_view name) {
    std::string l = lower(name);
    if (l.size() == 1 && std::isalpha(static_cast<unsigned char>(l[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    if (l.size() == 1 && std::isdigit(static_cast<unsigned char>(l[0]))) return l;
    if (l.starts_with("key") && l.size() == 4 && std::isalpha(static_cast<unsigned char>(l[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[3]))));
    if (l.starts_with("digit") && l.size() == 6 && std::isdigit(static_cast<unsigned char>(l[5]))) return l.substr(5);
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
        std::all_of(l.begin() + 1, l.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int n = std::stoi(l.substr(1));
        if (n >= 1 && n <= 24 && l[1] != '0') return "F" + std::to_string(n);
    }
    for (auto& [spelling, canonical] : named_keys())
        if (l == spelling) return std::string(canonical);
    return std::unexpected("unknown key \"" + std::string(name) + "\"");
}

}  // namespace

std::string Shortcut::text() const {
    std::string out;
    if (modifiers & modifier::super) out += "Super+";
    if (modifiers & modifier::control) out += "Control+";
    if (modifiers & modifier::alt) out += "Alt+";
    if (modifiers & modifier::shift) out += "Shift+";
    return out + key;
}

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    Shortcut s;
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        auto plus = text.find('+', at);
        parts.push_back(text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        std::uint32_t bit = 0;
        if (m == "shift") bit = modifier::shift;
        else if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") bit = modifier::control;
        else if (m == "alt" || m == "option") bit = modifier::alt;
        else if (m == "super" || m == "command" || m == "cmd" || m == "meta") bit = modifier::super;
        else return std::unexpected("unknown modifier \"" + std::string(parts[i]) + "\" in shortcut \"" + std::string(text) + "\"");
        s.modifiers |= bit;
    }
    if (parts.back().empty()) return std::unexpected("shortcut \"" + std::string(text) + "\" names no key");
    auto key = canonical_key(parts.back());
    if (!key) return std::unexpected(key.error() + " in shortcut \"" + std::string(text) + "\"");
    s.key = *key;
    return s;
}

std::expected<Shortcut, std::string> shortcut_from_code(std::uint32_t modifier_bits, std::uint32_t key_code) {
    Shortcut s;
    struct Bit {
        std::uint32_t code_bit, ours;
    };
    static constexpr std::array<Bit, 4> bits = {
        Bit{0x200, modifier::shift}, Bit{0x8, modifier::control}, Bit{0x1, modifier::alt}, Bit{0x2000, modifier::super}};
    std::uint32_t rest = modifier_bits;
    for (auto b : bits)
        if (modifier_bits & b.code_bit) {
            s.modifiers |= b.ours;
            rest &= ~b.code_bit;
        }
    if (rest) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x", rest);
        return std::unexpected(std::string("unsupported modifier bits ") + buf);
    }
    if (key_code >= 5 && key_code <= 14) s.key = std::string(1, static_cast<char>('0' + (key_code - 5)));
    else if (key_code >= 19 && key_code <= 44) s.key = std::string(1, static_cast<char>('A' + (key_code - 19)));
    else return std::unexpected("unsupported key code " + std::to_string(key_code));
    return s;
}

GlobalShortcuts::GlobalShortcuts(KeyGrabberFactory factory, ShortcutHandler fallback)
    : factory_(std::move(factory)), fallback_(std::move(fallback)) {}

std::expected<void, std::string> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    if (handlers_.contains(shortcut))
        return std::unexpected("shortcut " + shortcut.text() + " is already registered");
    if (auto why = unavailable()) return std::unexpected(std::move(*why));
    if (auto r = grabber_->grab(shortcut); !r) return r;
    handlers_.emplace(shortcut, std::move(handler));
    return {};
}

std::expected<void, std::string> GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return std::unexpected("shortcut " + shortcut.text() + " is not registered");
    handlers_.erase(it);
    if (grabber_) grabber_->ungrab(shortcut);
    return {};
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const { return handlers_.contains(shortcut); }

std::optional<std::string> GlobalShortcuts::unavailable() {
    if (grabber_) return std::nullopt;
    if (no_grabber_) return no_grabber_;
    if (!factory_) return no_grabber_ = "global shortcuts are not available";
    auto g = factory_();
    if (!g) return no_grabber_ = std::move(g.error());
    grabber_ = std::move(*g);
    grabber_->set_listener([this](const Shortcut& s, ShortcutState st) { dispatch(s, st); });
    return std::nullopt;
}

void GlobalShortcuts::dispatch(const Shortcut& shortcut, ShortcutState state) {
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return;
    // A copy: the handler may unregister its own shortcut.
    ShortcutHandler h = it->second ? it->second : fallback_;
    if (h) h(shortcut, state);
}

GlobalShortcuts* global_shortcuts(ShellHandle& handle) { return handle.state().try_get<GlobalShortcuts>(); }

namespace {

std::expected<std::vector<Shortcut>, std::string> shortcuts_arg(const json::Value& args) {
    std::vector<std::string> texts;
    if (const json::Value* a = args.find("shortcuts")) {
        if (!a->is_array()) return std::unexpected(std::string("invalid type for key shortcuts: expected an array"));
        for (auto& v : a->as_array()) {
            if (!v.is_string()) return std::unexpected(std::string("invalid type for key shortcuts: expected strings"));
            texts.push_back(v.as_string());
        }
    } else if (const std::string* s = args.find_string("shortcut")) {
        texts.push_back(*s);
    } else {
        return std::unexpected(std::string("missing required key shortcuts"));
    }
    std::vector<Shortcut> out;
    for (auto& t : texts) {
        auto s = parse_shortcut(t);
        if (!s) return std::unexpected(s.error());
        out.push_back(*s);
    }
    return out;
}

}  // namespace

Plugin make_global_shortcut_plugin(KeyGrabberFactory factory, AppShortcutHandler handler) {
    Plugin p;
    p.name = "global-shortcut";
    p.setup = [factory, handler](App& app) -> std::expected<void, std::string> {
        ShortcutHandler fallback;
        if (handler) fallback = [&app, handler](const Shortcut& s, ShortcutState st) { handler(app, s, st); };
        app.state().manage<GlobalShortcuts>(factory, std::move(fallback));
        return {};
    };
    p.commands["register"] = [](PluginCall& c) {
        GlobalShortcuts* all = c.app ? global_shortcuts(*c.app) : nullptr;
        if (!all) return c.responder.reject("global-shortcut: not set up");
        auto list = shortcuts_arg(c.args);
        if (!list) return c.responder.reject(list.error());
        std::vector<Shortcut> done;
        for (auto& s : *list) {
            App* app = c.app;
            auto r = all->register_shortcut(s, [app, label = c.window_label](const Shortcut& sc, ShortcutState st) {
                app->emit_to(label, "global-shortcut",
                             json::Object{{"shortcut", sc.text()},
                                          {"state", st == ShortcutState::pressed ? "Pressed" : "Released"}});
            });
            if (!r) {
                // All or nothing: what this call grabbed is let go again.
                for (auto& d : done) (void)all->unregister_shortcut(d);
                return c.responder.reject(r.error());
            }
            done.push_back(s);
        }
        c.responder.resolve(nullptr);
    };
    p.commands["unregister"] = [](PluginCall& c) {
        GlobalShortcuts* all = c.app ? global_shortcuts(*c.app) : nullptr;
        if (!all) return c.responder.reject("global-shortcut: not set up");
        auto list = shortcuts_arg(c.args);
        if (!list) return c.responder.reject(list.error());
        for (auto& s : *list)
            if (auto r = all->unregister_shortcut(s); !r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    p.commands["is_registered"] = [](PluginCall& c) {
        GlobalShortcuts* all = c.app ? global_shortcuts(*c.app) : nullptr;
        if (!all) return c.responder.reject("global-shortcut: not set up");
        auto text = text_arg(c.args, "shortcut");
        if (!text) return c.responder.reject(text.error());
        auto s = parse_shortcut(*text);
        if (!s) return c.responder.reject(s.error());
        c.responder.resolve(all->is_registered(*s));
    };
    return p;
}

}  // namespace shell::plugins
