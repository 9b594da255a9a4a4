// The platform services that the local commands use besides windows: the settings store, start at login and the
// trash. They are registered as managed state (`Services`), so that start-up wires the real ones and tests wire
// fakes; a service that is not registered answers its own failure text.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/handle.hpp"

namespace varlo {

// Whether the global hot key is live, as the setup step left it (registered as managed state there) or a later
// refusal of the desktop's; the settings window shows it. Main thread only.
struct HotKeyStatus {
    enum class State { active, taken, unavailable };
    State state = State::active;

    // As the page reads it: "active", "taken" or "unavailable".
    const char* text() const {
        switch (state) {
            case State::taken: return "taken";
            case State::unavailable: return "unavailable";
            case State::active: break;
        }
        return "active";
    }
};
// Sent to every window, with the status's text, when the hot key is lost after the setup step.
inline constexpr const char* kHotKeyStatusEvent = "hotkey-status";

// One open key-value store. Safe from any thread; the store writes its file itself.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<json::Value> get(std::string_view key) = 0;
    virtual void set(std::string_view key, json::Value value) = 0;
};

// Opens stores by file name; a second opening of a name gets the same store.
class StoreOpener {
public:
    virtual ~StoreOpener() = default;
    virtual std::expected<std::shared_ptr<SettingsStore>, std::string> open(std::string_view file_name) = 0;
};

class AutostartService {
public:
    virtual ~AutostartService() = default;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

class TrashService {
public:
    virtual ~TrashService() = default;
    // Moves the file or folder at `path` to the user's trash; the failure is the facility's own text.
    virtual std::expected<void, std::string> trash(std::string_view path) = 0;
};

// The running application, once there is one: services and handlers made before it exists reach it through this.
struct AppSlot {
    shell::ShellHandle* app = nullptr;
};

// The registered services; any of them may be missing.
struct Services {
    std::shared_ptr<StoreOpener> stores;
    std::shared_ptr<AutostartService> autostart;
    std::shared_ptr<TrashService> trash;
};

}  // namespace varlo
