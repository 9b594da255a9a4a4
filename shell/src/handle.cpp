// The window-less application handle.
#include "shell/handle.hpp"

#include "shell/runtime.hpp"
#include "shell/sidecar.hpp"

namespace shell {

// Builds a sidecar service of its own on the run time's executor, so child pipes and reaps run on
// the run time's workers.
ServiceHandle::ServiceHandle(Runtime& runtime)
    : runtime_(runtime), sidecar_(std::make_unique<SidecarService>(runtime.executor())) {}

// Takes a ready-made service and moves it onto the heap.
ServiceHandle::ServiceHandle(Runtime& runtime, SidecarService sidecar)
    : runtime_(runtime), sidecar_(std::make_unique<SidecarService>(std::move(sidecar))) {}

ServiceHandle::~ServiceHandle() = default;

}  // namespace shell
