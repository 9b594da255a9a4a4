// The handle to the running application that the shell gives to native code. Application code sees only this
// interface, so it can be tested against a handle without windows. The run time and the sidecar service are
// only named: code that starts tasks or children includes shell/runtime.hpp or shell/sidecar.hpp itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace shell {

class Runtime;
class SidecarService;

// Every accessor answers an object that lives as long as the application; tasks may keep references to them.
class ShellHandle {
public:
    virtual ~ShellHandle() = default;

    // The one async run time that the whole application shares.
    virtual Runtime& runtime() = 0;
    // Application-wide managed state, one value per type.
    virtual StateRegistry& state() = 0;
    // Child processes shipped beside the application.
    virtual SidecarService& sidecar() = 0;

    // The windows, by label; a handle without windows has none. Main thread only.
    virtual std::optional<Window> window(std::string_view) { return std::nullopt; }
    virtual std::vector<std::string> window_labels() const { return {}; }
    // Events to every window's page, or to one window's page. Safe from any thread.
    virtual void emit(std::string_view, json::Value) {}
    virtual void emit_to(std::string_view, std::string_view, json::Value) {}
    // Runs `fn` on the main thread, where window operations belong; a handle without one runs it at once.
    virtual void run_on_main(std::function<void()> fn) { fn(); }
    // Ends the application's event loop with `code`; a handle without one ignores it.
    virtual void exit(int) {}
};

// A handle made of the run time, a state registry and a sidecar service and nothing else: for tools and tests
// that need no windows.
class ServiceHandle : public ShellHandle {
public:
    // Uses a run time owned elsewhere; `sidecar` defaults to the service of the application's own folder.
    explicit ServiceHandle(Runtime& runtime);
    ServiceHandle(Runtime& runtime, SidecarService sidecar);
    ~ServiceHandle() override;

    Runtime& runtime() override { return runtime_; }
    StateRegistry& state() override { return state_; }
    SidecarService& sidecar() override { return *sidecar_; }

private:
    Runtime& runtime_;
    StateRegistry state_;
    std::unique_ptr<SidecarService> sidecar_;
};

}  // namespace shell
