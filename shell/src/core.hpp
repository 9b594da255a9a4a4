// The shell's core: windows by label, the bridge's pending calls, plug-in routing behind the command
// authority, and events. It runs on the main thread; only responders and emit reach it from other threads,
// and they do so through the backend's invoke.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/wire.hpp"

namespace shell {

struct Responder::State {
    std::weak_ptr<Core> core;
    std::uint64_t key = 0;
    std::atomic<bool> answered{false};
    ~State();
};

class Core : public BackendSink, public std::enable_shared_from_this<Core> {
public:
    Core(AppContext ctx, std::unique_ptr<Backend> backend, std::vector<Plugin> plugins,
         SetupFn setup, WindowEventFn window_event, CommandHandler commands);

    void attach(App& app) { app_ = &app; }
    void set_page_scripts(std::string scripts) { page_scripts_ = std::move(scripts); }
    std::expected<void, std::string> init() { return backend_->init(ctx_, *this); }
    int run();

    // BackendSink
    void on_page_message(std::string_view label, std::string_view text, bool local_origin) override;
    void on_page_loaded(std::string_view label) override;
    bool on_window_event(std::string_view label, WindowEventKind kind) override;

    // Answers from responders, on any thread.
    void post_answer(std::uint64_t key, bool ok, Answer answer);

    bool has_window(std::string_view label) const { return windows_.find(label) != windows_.end(); }
    std::vector<std::string> window_labels() const;
    std::expected<void, std::string> request_close(std::string_view label);
    void emit_all(std::string_view event, const json::Value& payload);
    void emit_one(std::string_view label, std::string_view event, const json::Value& payload);
    // Adds a plug-in to the running application and runs its setup hook; refused as the builder refuses.
    std::expected<void, std::string> add_plugin(Plugin p);

    Backend& backend() { return *backend_; }
    Resources& resources() { return resources_; }
    const AppContext& context() const { return ctx_; }

    // How many calls wait for an answer; for tests of the bridge's bookkeeping.
    std::size_t pending_calls() const { return pending_.size(); }

private:
    struct WindowState {
        std::uint64_t generation = 0;   // advances with every document the web view loads
    };
    struct Pending {
        std::string label;
        std::uint64_t generation;
        std::int64_t id;
    };
    struct Listener {
        std::string label;
        std::string event;
    };

    Responder make_responder(std::string_view label, std::int64_t id);
    void settle(std::uint64_t key, bool ok, const Answer& answer);
    void settle_now(std::string_view label, std::int64_t id, bool ok, const json::Value& value);
    void route_plugin(std::string_view label, bool local_origin, PageCall call, const PluginCommand& pc);
    void forget_window_calls(std::string_view label);
    void deliver_window_event(std::string_view label, WindowEvent& ev);
    void add_builtin_plugins();

    AppContext ctx_;
    std::unique_ptr<Backend> backend_;
    // A deque: plug-ins added while a command runs must not move the ones in use.
    std::deque<Plugin> plugins_;
    std::string page_scripts_;   // run after the bridge script in every page
    SetupFn setup_;
    WindowEventFn window_event_;
    CommandHandler commands_;
    App* app_ = nullptr;

    std::map<std::string, WindowState, std::less<>> windows_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_key_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
    Resources resources_;
    std::uint64_t next_listener_ = 1;
};

}  // namespace shell
