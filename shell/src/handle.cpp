// The window-less application handle.
#include "shell/handle.hpp"

namespace shell {

ServiceHandle::ServiceHandle(Runtime& runtime) : runtime_(runtime), sidecar_(runtime.executor()) {}

ServiceHandle::ServiceHandle(Runtime& runtime, SidecarService sidecar)
    : runtime_(runtime), sidecar_(std::move(sidecar)) {}

}  // namespace shell
