// The application as the shell runs it: the builder (plug-ins, managed state, handlers), the running
// application with its windows and events, the command requests that pages make, and their responders.
#pragma once

#include <any>
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "json/value.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"

namespace shell {

class App;
class Core;

// Answers one page call, exactly once. Safe to use, copy or drop on any thread: the answer is carried to the
// main thread. A responder dropped without an answer rejects the call, so a page never waits for ever on a
// handler that lost its request; answering after the window closed or its page changed does nothing.
class Responder {
public:
    Responder() = default;
    void resolve(json::Value value) const;
    void reject(std::string text) const;
    // Resolves or rejects with the result's failure text.
    void answer(std::expected<json::Value, std::string> result) const;
    bool answered() const;

    struct State;   // shared by the copies of one responder
    explicit Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}

private:
    std::shared_ptr<State> state_;
};

// A call of an application command.
struct CommandRequest {
    std::string name;
    json::Value args;            // an object
    std::string window_label;    // the calling web view's window, from the web view itself
    App* app = nullptr;          // the running application; valid for its life
    Responder responder;
};

// A call of a plug-in command that the command authority allowed.
struct PluginCall {
    std::string command;
    json::Value args;
    std::string window_label;
    Grant grant;
    App* app = nullptr;
    Responder responder;
};

struct Plugin {
    std::string name;
    // Keyed by command name; a command answers through the call's responder, at once or later.
    std::map<std::string, std::function<void(PluginCall&)>, std::less<>> commands;
    // Runs when the application starts, before the application's own setup step.
    std::function<std::expected<void, std::string>(App&)> setup;
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind k) : kind_(k) {}
    WindowEventKind kind() const { return kind_; }
    // Only a close request can be refused.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    WindowEventKind kind_;
    bool prevented_ = false;
};

// A window of the running application, by label. Operations on a window that no longer exists fail.
// Main thread only.
class Window {
public:
    Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> center() const;
    // Asks to close, as the user would: the window-event handler may refuse.
    std::expected<void, std::string> close() const;
    std::expected<void, std::string> start_dragging() const;
    std::expected<void, std::string> set_flag(WindowFlag flag, bool on) const;
    bool is_visible() const;
    bool is_focused() const;
    // Sends an event to this window's page alone.
    void emit(std::string_view event, const json::Value& payload) const;

private:
    App* app_;
    std::string label_;
};

using SetupFn = std::function<std::expected<void, std::string>(App&)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
// Returns false when it does not know the command; the shell then answers the page with its not-found failure.
using CommandHandler = std::function<bool(CommandRequest&)>;

// Typed application-wide state, registered before the application runs.
class ManagedState {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(value));
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

// Plug-in names the shell keeps for its own command groups.
bool is_reserved_plugin_name(std::string_view name);

class Builder {
public:
    // Adds a plug-in after those added before; refused ("valid plugin") for a reserved, empty or repeated name.
    std::expected<void, std::string> plugin(Plugin p);
    template <class T>
    void manage(std::shared_ptr<T> value) { state_->manage(std::move(value)); }
    void setup(SetupFn fn) { setup_ = std::move(fn); }
    void on_window_event(WindowEventFn fn) { window_event_ = std::move(fn); }
    void invoke_handler(CommandHandler fn) { commands_ = std::move(fn); }
    // Builds the application on a backend; the backend's init failure is the failure.
    std::expected<std::unique_ptr<App>, std::string> build(AppContext context, std::unique_ptr<Backend> backend) &&;

private:
    std::vector<Plugin> plugins_;
    std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
    SetupFn setup_;
    WindowEventFn window_event_;
    CommandHandler commands_;
};

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the main loop on the calling thread (the main thread): creates the configured windows, runs the
    // plug-ins' setup and then the application's, and returns the exit code once the loop ends. A failed setup
    // prints "Failed to setup app: {}" and ends the loop with code 1.
    int run();
    // Ends the main loop with `code`. Safe from any thread.
    void exit(int code);

    const AppContext& context() const;
    ManagedState& state();
    template <class T>
    std::shared_ptr<T> state() const { return state_ptr()->get<T>(); }

    // Main thread only.
    std::optional<Window> window(std::string_view label);
    std::vector<std::string> window_labels() const;
    // Sends an event to every window's page. Safe from any thread.
    void emit(std::string_view event, json::Value payload);
    // Sends an event to one window's page. Safe from any thread.
    void emit_to(std::string_view label, std::string_view event, json::Value payload);
    // Runs `fn` on the main thread. Safe from any thread.
    void run_on_main(std::function<void()> fn);

    Core& core() { return *core_; }

private:
    friend class Builder;
    App() = default;
    const std::shared_ptr<ManagedState>& state_ptr() const;
    std::shared_ptr<Core> core_;
};

// The shell's failure texts that application commands use for their arguments.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string command_not_found_text(std::string_view command);

}  // namespace shell
