// System-wide hot keys as the application sees them: a key with modifier bits in the desktop hot-key encoding
// (Shift 0x200, Super 0x2000, the key's physical code), registered with a facility that reports presses and
// releases. A backend carries it out; this header knows no platform.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace shell {

inline constexpr std::uint32_t kModShift = 0x200;
inline constexpr std::uint32_t kModSuper = 0x2000;
inline constexpr std::uint8_t kKeyCodeF = 24;   // the physical key F

struct HotKey {
    std::uint32_t id = 0;
    std::uint32_t modifiers = 0;
    std::uint8_t key = 0;

    // The identifier follows from the other two: the modifier bits shifted left by 16, ORed with the key code.
    static HotKey make(std::uint32_t modifiers, std::uint8_t key) {
        return HotKey{(modifiers << 16) | key, modifiers, key};
    }
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class HotKeyState { pressed, released };

class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    using Handler = std::function<void(const HotKey&, HotKeyState)>;
    // The one handler of every registered hot key, called on the main thread.
    virtual void set_handler(Handler handler) = 0;
    // Main thread only; fails when the system refuses the combination (another program holds it, say).
    virtual std::expected<void, std::string> register_hotkey(const HotKey& key) = 0;
    // Why the desktop has no global hot keys at all (a session without an X11 display), or nothing when it has
    // them. Main thread only.
    virtual std::optional<std::string> unavailable() { return std::nullopt; }
};

}  // namespace shell
