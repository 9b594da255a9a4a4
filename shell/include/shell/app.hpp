// The application as the shell runs it: the builder (plug-ins, managed state, handlers) and the running
// application with its windows and events. The plug-in API (plug-ins, calls, requests, responders) is in
// shell/plugin.hpp; the run time and the sidecar service are only named here (shell/runtime.hpp,
// shell/sidecar.hpp), so that a plug-in that uses the application pays nothing for them.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/handle.hpp"
#include "shell/plugin.hpp"
#include "shell/resources.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"
#include "shell/wire.hpp"

namespace shell {

class Core;
class SidecarService;

using SetupFn = std::function<std::expected<void, std::string>(App&)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
// Returns false when it does not know the command; the shell then answers the page with its not-found failure.
using CommandHandler = std::function<bool(CommandRequest&)>;

class Builder {
public:
    // Adds a plug-in after those added before; refused ("valid plugin") for a reserved, empty or repeated name.
    std::expected<void, std::string> plugin(Plugin p);
    // Registers application-wide state of type T, built from `args`; a type is registered once.
    template <class T, class... Args>
    bool manage(Args&&... args) { return state_->manage<T>(std::forward<Args>(args)...); }
    void setup(SetupFn fn) { setup_ = std::move(fn); }
    void on_window_event(WindowEventFn fn) { window_event_ = std::move(fn); }
    void invoke_handler(CommandHandler fn) { commands_ = std::move(fn); }
    // A script run in every page at document start after the bridge script (like it, not subject to the page
    // policy), for plug-ins with a page-side part; scripts run in the order they were given.
    void page_script(std::string js) { page_scripts_ += "\n;" + js + "\n"; }
    // Builds the application on a backend; the backend's init failure is the failure.
    std::expected<std::unique_ptr<App>, std::string> build(AppContext context, std::unique_ptr<Backend> backend) &&;

private:
    std::vector<Plugin> plugins_;
    std::unique_ptr<StateRegistry> state_ = std::make_unique<StateRegistry>();
    SetupFn setup_;
    WindowEventFn window_event_;
    CommandHandler commands_;
    std::string page_scripts_;
};

// The running application: the handle that native code gets, with the run time, managed state, the sidecar
// service, windows and events.
class App : public ShellHandle {
public:
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the main loop on the calling thread (the main thread): creates the configured windows, runs the
    // plug-ins' setup and then the application's, and returns the exit code once the loop ends. A failed setup
    // prints "Failed to setup app: {}" and ends the loop with code 1.
    int run();
    const AppContext& context() const;
    // Adds a plug-in while the application runs (the setup step adds some this way) and runs its setup hook.
    // Main thread only.
    std::expected<void, std::string> plugin(Plugin p);

    // ShellHandle
    Runtime& runtime() override;
    StateRegistry& state() override { return *state_; }
    SidecarService& sidecar() override;
    std::optional<Window> window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    void emit(std::string_view event, json::Value payload) override;
    void emit_to(std::string_view label, std::string_view event, json::Value payload) override;
    void run_on_main(std::function<void()> fn) override;
    void exit(int code) override;

    // The registered state of type T, or nullptr.
    template <class T>
    T* state() const { return state_->try_get<T>(); }

    // What pages hold by number, per window.
    Resources& resources();

    Core& core() { return *core_; }

private:
    friend class Builder;
    App() = default;
    // Destroyed in reverse: the sidecar service and the run time's workers end before the windows go.
    std::shared_ptr<Core> core_;
    std::unique_ptr<StateRegistry> state_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<SidecarService> sidecar_;
};

// The shell's failure texts that application commands use for their arguments.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string command_not_found_text(std::string_view command);

}  // namespace shell
