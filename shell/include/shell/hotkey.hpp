// System-wide hot keys: the one value that names a hot key (modifier bits and a physical key), its text form
// ("Super+Shift+F") and its compact code form, and the facility that registers hot keys and reports their
// presses and releases. A backend carries it out; this header knows no platform.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Modifier bits of the desktop hot-key encoding.
inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x8;
inline constexpr std::uint32_t kModShift = 0x200;
inline constexpr std::uint32_t kModSuper = 0x2000;

// A hot key. `key` names a place on the keyboard, not a character: "A".."Z" and "0".."9" are the keys that carry
// them on the US layout, wherever the chosen layout puts its letters; "F1".."F24", "Space", "Enter", "Tab",
// "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right"
// are the keys of those names.
struct HotKey {
    std::uint32_t modifiers = 0;   // kMod* bits
    std::string key;               // canonical name, as above

    // "Super+Shift+F": modifiers in a fixed order, then the key.
    std::string text() const;
    // The key in the code form (Digit0..Digit9 = 5..14, KeyA..KeyZ = 19..44); none for the named keys.
    std::optional<std::uint32_t> key_code() const;
    // The identifier of the code form: the modifier bits shifted left by 16, ORed with the key code.
    std::optional<std::uint32_t> id() const;

    friend bool operator==(const HotKey&, const HotKey&) = default;
    friend auto operator<=>(const HotKey&, const HotKey&) = default;
};

// The text form, as pages write it: "Super+Shift+F", "CommandOrControl+Space", "ctrl+alt+f5" (case-insensitive
// names; "Command", "Cmd", "Meta" and "Super" are the Super key; "CommandOrControl" is Control here, as on every
// system but one).
std::expected<HotKey, std::string> parse_hot_key(std::string_view text);

// The compact code form: modifier bits as above and a key code of a letter or digit.
std::expected<HotKey, std::string> hot_key_from_code(std::uint32_t modifier_bits, std::uint32_t key_code);

// Why a hot key could not be registered. The reason tells a caller what it can do about it: a key that another
// program holds, or a desktop without global hot keys, leaves the application usable without it (the tray
// opens the panel); `refused` is any other refusal. The message says it for a person.
struct HotKeyRefusal {
    enum class Reason { taken, unavailable, refused };
    Reason reason = Reason::refused;
    std::string message;
};

enum class HotKeyState { pressed, released };
using HotKeyHandler = std::function<void(const HotKey&, HotKeyState)>;
// Told of a hot key that registering accepted and that the desktop refused later: some desktops settle a binding
// after the registration has answered (their portal asks the user first). The hot key is then not registered.
using HotKeyRefusalHandler = std::function<void(const HotKey&, const HotKeyRefusal&)>;

class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    using Handler = HotKeyHandler;
    // The one handler of every registered hot key, called on the main thread.
    virtual void set_handler(Handler handler) = 0;
    // Main thread only; fails when the system refuses the combination (another program holds it, say).
    virtual std::expected<void, HotKeyRefusal> register_hotkey(const HotKey& key) = 0;
    // The one handler of the refusals that come after a registration succeeded, called on the main thread. A
    // facility whose registrations are final never calls it.
    virtual void set_refusal_handler(HotKeyRefusalHandler) {}
    // Why the desktop has no global hot keys at all (a session without an X11 display), or nothing when it has
    // them. Main thread only.
    virtual std::optional<std::string> unavailable() { return std::nullopt; }
};

}  // namespace shell
