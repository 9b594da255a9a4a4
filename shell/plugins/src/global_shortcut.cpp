// The registry of hot keys and the global-shortcut plug-in.
#include "shell/plugins/global_shortcut.hpp"

#include <cstdio>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins/support.hpp"

namespace shell::plugins {

// The factory is not called here; unavailable calls it on first use.
GlobalShortcuts::GlobalShortcuts(KeyGrabberFactory factory, HotKeyHandler fallback)
    : factory_(std::move(factory)), fallback_(std::move(fallback)) {}

// A duplicate is refused before any grabber is created. The handler is inserted before the grab
// and erased again if the grab fails, so a failed call leaves nothing registered.
std::expected<void, HotKeyRefusal> GlobalShortcuts::register_shortcut(const HotKey& shortcut, HotKeyHandler handler,
                                                                      HotKeyRefusalHandler refused) {
    if (handlers_.contains(shortcut))
        return std::unexpected(HotKeyRefusal{HotKeyRefusal::Reason::refused,
                                             "shortcut " + shortcut.text() + " is already registered"});
    if (auto why = unavailable()) return std::unexpected(HotKeyRefusal{HotKeyRefusal::Reason::unavailable, std::move(*why)});
    // Registered before the grab, so that a refusal told while grabbing finds it.
    handlers_.emplace(shortcut, Registered{std::move(handler), std::move(refused)});
    if (auto r = grabber_->grab(shortcut); !r) {
        handlers_.erase(shortcut);
        return r;
    }
    return {};
}

// The handler is removed even when there is no grabber; ungrab happens only if one was ever
// created.
std::expected<void, std::string> GlobalShortcuts::unregister_shortcut(const HotKey& shortcut) {
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return std::unexpected("shortcut " + shortcut.text() + " is not registered");
    handlers_.erase(it);
    if (grabber_) grabber_->ungrab(shortcut);
    return {};
}

bool GlobalShortcuts::is_registered(const HotKey& shortcut) const { return handlers_.contains(shortcut); }

// Creates the grabber lazily and wires both its listeners to this registry. A failure or a missing
// factory is remembered in no_grabber_, so the factory runs at most once and later calls return
// the same reason.
std::optional<std::string> GlobalShortcuts::unavailable() {
    if (grabber_) return std::nullopt;
    if (no_grabber_) return no_grabber_;
    if (!factory_) return no_grabber_ = "global shortcuts are not available";
    auto g = factory_();
    if (!g) return no_grabber_ = std::move(g.error());
    grabber_ = std::move(*g);
    grabber_->set_listener([this](const HotKey& s, HotKeyState st) { dispatch(s, st); });
    grabber_->set_refusal_listener([this](const HotKey& s, const HotKeyRefusal& r) { refused(s, r); });
    return std::nullopt;
}

void GlobalShortcuts::end() {
    if (grabber_) grabber_->end();
}

// Events for shortcuts that are not registered are ignored. A registration without its own handler
// uses fallback_.
void GlobalShortcuts::dispatch(const HotKey& shortcut, HotKeyState state) {
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return;
    // A copy: the handler may unregister its own shortcut.
    HotKeyHandler h = it->second.handler ? it->second.handler : fallback_;
    if (h) h(shortcut, state);
}

// The refused shortcut is erased before anyone is told, so its refusal callback runs once and the
// shortcut is no longer registered afterwards. Without a callback, the message goes to stderr.
void GlobalShortcuts::refused(const HotKey& shortcut, const HotKeyRefusal& refusal) {
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return;
    HotKeyRefusalHandler told = std::move(it->second.refused);
    handlers_.erase(it);
    if (told) told(shortcut, refusal);
    else std::fprintf(stderr, "[global-shortcut] %s\n", refusal.message.c_str());
}

GlobalShortcuts* global_shortcuts(ShellHandle& handle) { return handle.state().try_get<GlobalShortcuts>(); }

namespace {

// "shortcuts" takes precedence over "shortcut". Every entry must be a string and must parse, and
// one bad entry rejects the whole list.
std::expected<std::vector<HotKey>, std::string> shortcuts_arg(const json::Value& args) {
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
    std::vector<HotKey> out;
    for (auto& t : texts) {
        auto s = parse_hot_key(t);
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
        HotKeyHandler fallback;
        // The fallback holds the app by reference and forwards each event to the app-level
        // handler.
        if (handler) fallback = [&app, handler](const HotKey& s, HotKeyState st) { handler(app, s, st); };
        app.state().manage<GlobalShortcuts>(factory, std::move(fallback));
        return {};
    };
    p.commands["register"] = [](PluginCall& c) {
        GlobalShortcuts* all = c.app ? global_shortcuts(*c.app) : nullptr;
        if (!all) return c.responder.reject("global-shortcut: not set up");
        auto list = shortcuts_arg(c.args);
        if (!list) return c.responder.reject(list.error());
        std::vector<HotKey> done;
        for (auto& s : *list) {
            App* app = c.app;
            // Each shortcut sends a "global-shortcut" event with its text and "Pressed" or
            // "Released" to the window that registered it.
            auto r = all->register_shortcut(s, [app, label = c.window_label](const HotKey& sc, HotKeyState st) {
                app->emit_to(label, "global-shortcut",
                             json::Object{{"shortcut", sc.text()},
                                          {"state", st == HotKeyState::pressed ? "Pressed" : "Released"}});
            });
            if (!r) {
                // All or nothing: what this call grabbed is let go again.
                for (auto& d : done) (void)all->unregister_shortcut(d);
                return c.responder.reject(r.error().message);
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
        // Stops at the first shortcut that is not registered; the ones before it stay
        // unregistered.
        for (auto& s : *list)
            if (auto r = all->unregister_shortcut(s); !r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    p.commands["is_registered"] = [](PluginCall& c) {
        GlobalShortcuts* all = c.app ? global_shortcuts(*c.app) : nullptr;
        if (!all) return c.responder.reject("global-shortcut: not set up");
        auto text = text_arg(c.args, "shortcut");
        if (!text) return c.responder.reject(text.error());
        auto s = parse_hot_key(*text);
        if (!s) return c.responder.reject(s.error());
        // Resolves true only if the parsed shortcut has a handler in the registry.
        c.responder.resolve(all->is_registered(*s));
    };
    return p;
}

}  // namespace shell::plugins
