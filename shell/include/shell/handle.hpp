// The handle to the running application that the shell gives to native code. Application code sees only this
// interface, so it can be tested against a handle without windows.
#pragma once

#include <memory>

#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"
#include "shell/state.hpp"

namespace shell {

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
};

// A handle made of the run time, a state registry and a sidecar service and nothing else: for tools and tests
// that need no windows.
class ServiceHandle : public ShellHandle {
public:
    // Uses a run time owned elsewhere; `sidecar` defaults to the service of the application's own folder.
    explicit ServiceHandle(Runtime& runtime);
    ServiceHandle(Runtime& runtime, SidecarService sidecar);

    Runtime& runtime() override { return runtime_; }
    StateRegistry& state() override { return state_; }
    SidecarService& sidecar() override { return sidecar_; }

private:
    Runtime& runtime_;
    StateRegistry state_;
    SidecarService sidecar_;
};

}  // namespace shell
