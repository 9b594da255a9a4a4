// The shell's core: routing of page calls, exactly-once answers, window events and events to pages.
#include "core.hpp"

#include <cstdio>
#include <exception>

#include "shell/assets.hpp"

namespace shell {
namespace {

// The upper bound on an event name's length, in bytes.
constexpr std::size_t max_event_name_bytes = 256;

// Allows only ASCII letters, digits, '-', '/', ':' and '_', so "window:focus" passes while "a b"
// and non-ASCII names fail.
bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > max_event_name_bytes) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// ---- responders ----

Responder::State::~State() {
    // A handler that let its request go without answering it: the page is told instead of waiting for ever.
    if (!answered.exchange(true))
        if (auto c = core.lock()) c->post_answer(key, false, json::Value("command was dropped without an answer"));
}

// The exchange makes the first of resolve, reject or the State destructor win, and every later
// call does nothing. Once the core is gone, the answer is dropped.
void Responder::resolve(Answer answer) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (auto c = state_->core.lock()) c->post_answer(state_->key, true, std::move(answer));
}

// The reason reaches the page as a JSON string.
void Responder::reject(std::string text) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (auto c = state_->core.lock()) c->post_answer(state_->key, false, json::Value(std::move(text)));
}

// Forwards a value to resolve and an error text to reject, so the same once-only rule applies.
void Responder::answer(std::expected<Answer, std::string> result) const {
    if (result) resolve(std::move(*result));
    else reject(std::move(result.error()));
}

// A responder without state counts as unanswered.
bool Responder::answered() const { return state_ && state_->answered.load(); }

// ---- texts ----

std::string missing_argument_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Combined with the missing-key text in args.cpp, this gives e.g. "invalid args `path` for command
// `open`: command open missing required key path".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// ---- core ----

Core::Core(AppContext ctx, std::unique_ptr<Backend> backend, std::vector<Plugin> plugins,
           SetupFn setup, WindowEventFn window_event, CommandHandler commands)
    : ctx_(std::move(ctx)),
      backend_(std::move(backend)),
      plugins_(std::make_move_iterator(plugins.begin()), std::make_move_iterator(plugins.end())),
      setup_(std::move(setup)),
      window_event_(std::move(window_event)),
      commands_(std::move(commands)) {
    // The built-in command groups are placed in front of the plug-ins given to the constructor.
    add_builtin_plugins();
}

// The startup callback runs inside the backend's loop. It creates the windows, runs each plug-in's
// setup hook in order, then the application's setup hook, and quits with 1 on the first failure.
int Core::run() {
    return backend_->run([this] {
        // The backend has refused a development address that is not the loopback host's.
        const std::string dev_origin = dev_server_origin(ctx_).value_or(std::string());
        for (auto& w : ctx_.windows) {
            if (!w.create) continue;
            // When two windows share a label, the first one configured is kept.
            if (windows_.count(w.label)) {
                std::fprintf(stderr, "[shell] window label %s is used twice; the second is not created\n", w.label.c_str());
                continue;
            }
            // Every page gets the bridge script for its own label followed by page_scripts_, so
            // set_page_scripts must be called before run for its scripts to be included.
            auto r = backend_->create_window(WindowSpec{w, bridge_script(w.label, ctx_.version, dev_origin, ctx_.page_settings) + page_scripts_});
            if (!r) {
                std::fprintf(stderr, "[shell] failed to create window %s: %s\n", w.label.c_str(), r.error().c_str());
                continue;
            }
            // A window is registered only once it has been created, so messages and events for a
            // window that failed to open are ignored by has_window.
            windows_.emplace(w.label, WindowState{});
        }
        // A default-constructed expected<void> holds success, so the loop starts. A failing
        // plug-in setup stops the remaining ones and the application's hook.
        std::expected<void, std::string> r;
        // By index: a setup hook may add further plug-ins, which set themselves up as they are added.
        for (std::size_t i = 0, n = plugins_.size(); i < n && r; ++i)
            if (plugins_[i].setup) r = plugins_[i].setup(*app_);
        // The application's hook runs only after every plug-in's setup has succeeded.
        if (r && setup_) r = setup_(*app_);
        if (!r) {
            std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
            backend_->quit(1);
        }
    });
}

// The labels come out in sorted order, since windows_ is a std::map.
std::vector<std::string> Core::window_labels() const {
    std::vector<std::string> out;
    for (auto& [l, _] : windows_) out.push_back(l);
    return out;
}

// Registers a pending call under a fresh key, together with the window's current generation. The
// label must name a registered window, since its entry is dereferenced without a check; the
// callers have already tested has_window.
Responder Core::make_responder(std::string_view label, std::int64_t id) {
    auto st = std::make_shared<Responder::State>();
    st->core = weak_from_this();
    st->key = next_key_++;
    pending_.emplace(st->key, Pending{std::string(label), windows_.find(label)->second.generation, id});
    return Responder(std::move(st));
}

// May be called from any thread. The answer is moved into a task that the backend runs through
// invoke, and the weak pointer drops it if the core has gone by then.
void Core::post_answer(std::uint64_t key, bool ok, Answer answer) {
    std::weak_ptr<Core> weak = weak_from_this();
    backend_->invoke([weak, key, ok, a = std::move(answer)] {
        if (auto c = weak.lock()) c->settle(key, ok, a);
    });
}

// The entry is erased before delivery, so each call is answered at most once. A call made at
// generation 2 whose page has reloaded to generation 3 is dropped silently.
void Core::settle(std::uint64_t key, bool ok, const Answer& answer) {
    auto it = pending_.find(key);
    if (it == pending_.end()) return;   // its window closed or its page went away
    Pending p = std::move(it->second);
    pending_.erase(it);
    auto w = windows_.find(p.label);
    if (w == windows_.end() || w->second.generation != p.generation) return;
    backend_->deliver(p.label, settle_delivery(p.id, ok, answer));
}

// Answers directly, without any pending entry. It is used for refusals made before a responder
// exists.
void Core::settle_now(std::string_view label, std::int64_t id, bool ok, const json::Value& value) {
    backend_->deliver(label, settle_delivery(id, ok, value));
}

void Core::on_page_message(std::string_view label, std::string_view text, bool local_origin) {
    // Untrusted: `text` is whatever the page posted. Only `label` (from the web view) says who called.
    if (!has_window(label)) return;
    // A message that cannot be parsed but still carries an id is answered with the reason. One
    // without an id cannot be answered, so it is only logged.
    auto call = parse_page_call(text);
    if (!call) {
        if (call.error().id) settle_now(label, *call.error().id, false, json::Value(call.error().reason));
        else std::fprintf(stderr, "[shell] dropped a bridge message from window %.*s: %s\n", int(label.size()),
                          label.data(), call.error().reason.c_str());
        return;
    }
    // Plug-in commands are not refused here for a remote origin; the origin is passed on to the
    // authority instead.
    if (call->cmd.starts_with("plugin:")) {
        auto pc = split_plugin_command(call->cmd);
        if (!pc) {
            settle_now(label, call->id, false, json::Value(command_not_found_text(call->cmd)));
            return;
        }
        route_plugin(label, local_origin, std::move(*call), *pc);
        return;
    }
    // The application's commands trust their caller; a page from anywhere but the page scheme (or, in a
    // development build, the development server) gets none of them.
    if (!local_origin) {
        settle_now(label, call->id, false, json::Value("command " + call->cmd + " not allowed from a remote page"));
        return;
    }
    // The responder, and with it the pending entry, exists before the handler runs. If the handler
    // answers and then throws, the later reject finds the call already answered and does nothing.
    CommandRequest req{call->cmd, std::move(call->args), std::string(label), app_, make_responder(label, call->id)};
    bool handled = false;
    try {
        handled = commands_ && commands_(req);
    } catch (const std::exception& e) {
        req.responder.reject(std::string("command ") + call->cmd + " failed: " + e.what());
        return;
    } catch (...) {
        req.responder.reject("command " + call->cmd + " failed");
        return;
    }
    // A handler that returns false after answering leaves the first answer in place.
    if (!handled) req.responder.reject(command_not_found_text(call->cmd));
}

// The checks run in order: plug-in name, then the authority's grant, then the command name. A call
// without a grant is refused as not allowed whether or not the command exists.
void Core::route_plugin(std::string_view label, bool local_origin, PageCall call, const PluginCommand& pc) {
    const Plugin* plugin = nullptr;
    // There is no break, so the last plug-in with the name wins; add_plugin refuses duplicate
    // names.
    for (auto& p : plugins_)
        if (p.name == pc.plugin) plugin = &p;
    if (!plugin) {
        settle_now(label, call.id, false, json::Value(command_not_found_text(call.cmd)));
        return;
    }
    // Deny by default: without an authority, or without its grant for this window and origin, nothing runs.
    std::optional<Grant> grant;
    if (ctx_.authority) grant = ctx_.authority->resolve(pc.plugin, pc.command, label, local_origin);
    if (!grant) {
        settle_now(label, call.id, false,
                   json::Value(call.cmd + " not allowed on window \"" + std::string(label) + "\""));
        return;
    }
    auto cmd = plugin->commands.find(pc.command);
    if (cmd == plugin->commands.end()) {
        settle_now(label, call.id, false, json::Value(command_not_found_text(call.cmd)));
        return;
    }
    // The grant is moved into the call so that the handler receives what the authority allowed.
    PluginCall pcall{pc.command, std::move(call.args), std::string(label), std::move(*grant), app_,
                     make_responder(label, call.id)};
    try {
        cmd->second(pcall);
    } catch (const std::exception& e) {
        pcall.responder.reject(call.cmd + " failed: " + e.what());
    } catch (...) {
        pcall.responder.reject(call.cmd + " failed");
    }
}

// Drops the window's pending calls, its event listeners and its open resources together.
void Core::forget_window_calls(std::string_view label) {
    // Calls of a page that is gone are dropped: their responders find nothing to settle.
    std::erase_if(pending_, [&](auto& kv) { return kv.second.label == label; });
    std::erase_if(listeners_, [&](auto& kv) { return kv.second.label == label; });
    resources_.close_all(label);
}

// A new document raises the window's generation and clears what the old one left behind. Unknown
// labels are ignored.
void Core::on_page_loaded(std::string_view label) {
    auto w = windows_.find(label);
    if (w == windows_.end()) return;
    ++w->second.generation;
    forget_window_calls(label);
}

// Runs only when a handler is set and an App is attached. Exceptions are logged and not passed
// back to the backend.
void Core::deliver_window_event(std::string_view label, WindowEvent& ev) {
    if (!window_event_ || !app_) return;
    Window win(*this, std::string(label));
    try {
        window_event_(win, ev);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] window event handler failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] window event handler failed\n");
    }
}

// Returns whether the window may close. That is false only for a close request the handler
// prevented; unknown labels return true. Focus, blur and hide are sent to that window's page after
// the handler has run.
bool Core::on_window_event(std::string_view label, WindowEventKind kind) {
    if (!has_window(label)) return true;
    WindowEvent ev(kind);
    deliver_window_event(label, ev);
    switch (kind) {
        case WindowEventKind::focused: emit_one(label, "window:focus", nullptr); break;
        case WindowEventKind::blurred: emit_one(label, "window:blur", nullptr); break;
        case WindowEventKind::hidden: emit_one(label, "window:hidden", nullptr); break;
        case WindowEventKind::close_requested: return !ev.close_prevented();
        case WindowEventKind::destroyed:
            forget_window_calls(label);
            // The window's entry is removed last, after its calls, listeners and resources have
            // been dropped.
            windows_.erase(windows_.find(label));
            break;
    }
    return true;
}

// The handler may prevent the close, in which case the result is success and the window stays
// open.
std::expected<void, std::string> Core::request_close(std::string_view label) {
    if (!has_window(label)) return std::unexpected("window " + std::string(label) + " not found");
    if (!on_window_event(label, WindowEventKind::close_requested)) return {};
    return backend_->destroy(label);
}

// The delivery is built once and the same one is sent to every window.
void Core::emit_all(std::string_view event, const json::Value& payload) {
    BridgeDelivery delivery = emit_delivery(event, payload);
    for (auto& [label, _] : windows_) backend_->deliver(label, delivery);
}

// An unknown label is ignored without error.
void Core::emit_one(std::string_view label, std::string_view event, const json::Value& payload) {
    if (has_window(label)) backend_->deliver(label, emit_delivery(event, payload));
}

// Refuses an empty name, a reserved name, a name containing '|' and a duplicate name, all with the
// same text. The setup hook runs here only once an App is attached; if the hook fails, the plug-in
// is removed again and its error returned.
std::expected<void, std::string> Core::add_plugin(Plugin p) {
    if (p.name.empty() || is_reserved_plugin_name(p.name) || p.name.find('|') != std::string::npos)
        return std::unexpected(std::string("valid plugin"));
    for (auto& q : plugins_)
        if (q.name == p.name) return std::unexpected(std::string("valid plugin"));
    // The hook is copied first, because p is moved into the deque on the next line.
    auto setup = p.setup;
    plugins_.push_back(std::move(p));
    if (setup && app_) {
        if (auto r = setup(*app_); !r) {
            plugins_.pop_back();
            return r;
        }
    }
    return {};
}

// ---- the shell's own command groups ----

void Core::add_builtin_plugins() {
    // listen records the calling window with the name and resolves with a new listener id; ids
    // start at 1 and are not reused.
    Plugin event{"event", {}, {}};
    event.commands["listen"] = [this](PluginCall& c) {
        const std::string* name = c.args.find_string("event");
        if (!name || !valid_event_name(*name)) return c.responder.reject("invalid event name");
        std::uint64_t id = next_listener_++;
        listeners_.emplace(id, Listener{c.window_label, *name});
        c.responder.resolve(id);
    };
    // Resolves with null in every case, including an unknown id or one that belongs to another
    // window.
    event.commands["unlisten"] = [this](PluginCall& c) {
        const json::Value* idv = c.args.find("eventId");
        if (idv && idv->is_u64()) {
            auto it = listeners_.find(idv->as_u64());
            // A page removes only its own listeners.
            if (it != listeners_.end() && it->second.label == c.window_label) listeners_.erase(it);
        }
        c.responder.resolve(nullptr);
    };
    // A missing payload is sent as null, and the event goes to every window.
    event.commands["emit"] = [this](PluginCall& c) {
        const std::string* name = c.args.find_string("event");
        if (!name || !valid_event_name(*name)) return c.responder.reject("invalid event name");
        const json::Value* payload = c.args.find("payload");
        emit_all(*name, payload ? *payload : json::Value(nullptr));
        c.responder.resolve(nullptr);
    };
    // The target may be a label string or an object with a "label" field. An unknown label still
    // resolves with null, since emit_one ignores it.
    event.commands["emit_to"] = [this](PluginCall& c) {
        const std::string* name = c.args.find_string("event");
        if (!name || !valid_event_name(*name)) return c.responder.reject("invalid event name");
        const json::Value* payload = c.args.find("payload");
        json::Value p = payload ? *payload : json::Value(nullptr);
        const json::Value* target = c.args.find("target");
        const std::string* label = target ? (target->is_string() ? &target->as_string() : target->find_string("label")) : nullptr;
        if (!label) return c.responder.reject("invalid event target");
        emit_one(*label, *name, p);
        c.responder.resolve(nullptr);
    };

    // Window commands act on the calling window alone: a page cannot reach another window through them.
    Plugin window{"window", {}, {}};
    // Turns a Window member function into a handler that acts on the calling window's label.
    auto op = [this](std::expected<void, std::string> (Window::*fn)() const) {
        return [this, fn](PluginCall& c) { answer_void(c.responder, (Window(*this, c.window_label).*fn)()); };
    };
    window.commands["show"] = op(&Window::show);
    window.commands["hide"] = op(&Window::hide);
    window.commands["set_focus"] = op(&Window::set_focus);
    window.commands["center"] = op(&Window::center);
    window.commands["close"] = op(&Window::close);
    window.commands["start_dragging"] = op(&Window::start_dragging);
    window.commands["is_visible"] = [this](PluginCall& c) { c.responder.resolve(backend_->is_visible(c.window_label)); };
    window.commands["is_focused"] = [this](PluginCall& c) { c.responder.resolve(backend_->is_focused(c.window_label)); };
    // Reports the title from the configuration, or "" when the calling window has no entry there.
    window.commands["title"] = [this](PluginCall& c) {
        for (auto& w : ctx_.windows)
            if (w.label == c.window_label) return c.responder.resolve(w.title);
        c.responder.resolve("");
    };
    // A page closes only its own resources.
    Plugin resources{"resources", {}, {}};
    // The call is rejected when rid is missing, is not an unsigned integer, or is not an open
    // resource of the calling window.
    resources.commands["close"] = [this](PluginCall& c) {
        const json::Value* rid = c.args.find("rid");
        if (!rid || !rid->is_u64() || !resources_.close(c.window_label, rid->as_u64()))
            return c.responder.reject("resource not found");
        c.responder.resolve(nullptr);
    };
    // Pushed to the front in reverse, so the final order is event, window, resources, then the
    // constructor's plug-ins.
    plugins_.push_front(std::move(resources));
    plugins_.push_front(std::move(window));
    plugins_.push_front(std::move(event));
}

}  // namespace shell
