// The hot key's text and code forms.
#include "shell/hotkey.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

namespace shell {
namespace {

// Lowers ASCII letters one byte at a time. Each char is cast to unsigned char first, because
// std::tolower on a negative char is undefined.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Named keys beside letters, digits and function keys: accepted spellings, canonical name.
const std::vector<std::pair<std::string_view, std::string_view>>& named_keys() {
    // Lookup is a linear scan for an exact match against input that is already lower-cased.
    // Several spellings share one canonical name, for example "esc" and "escape" both give
    // "Escape".
    static const std::vector<std::pair<std::string_view, std::string_view>> keys = {
        {"space", "Space"},       {"enter", "Enter"},       {"return", "Enter"},      {"tab", "Tab"},
        {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "Backspace"}, {"delete", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},           {"pageup", "PageUp"},
        {"pagedown", "PageDown"}, {"up", "Up"},             {"arrowup", "Up"},        {"down", "Down"},
        {"arrowdown", "Down"},    {"left", "Left"},         {"arrowleft", "Left"},    {"right", "Right"},
        {"arrowright", "Right"},
    };
    return keys;
}

// The checks run in order: a single letter, a single digit, "keyX", "digitN", F1 to F24, then the
// named table. Examples: "a" gives "A", "KeyQ" gives "Q", "Digit7" gives "7", "f12" gives "F12". A
// lone "f" is caught first as the letter F.
std::expected<std::string, std::string> canonical_key(std::string_view name) {
    std::string l = lower(name);
    if (l.size() == 1 && std::isalpha(static_cast<unsigned char>(l[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    if (l.size() == 1 && std::isdigit(static_cast<unsigned char>(l[0]))) return l;
    if (l.starts_with("key") && l.size() == 4 && std::isalpha(static_cast<unsigned char>(l[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[3]))));
    if (l.starts_with("digit") && l.size() == 6 && std::isdigit(static_cast<unsigned char>(l[5]))) return l.substr(5);
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
        std::all_of(l.begin() + 1, l.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // stoi cannot fail here: the branch admits only one or two ASCII digits after the "f".
        int n = std::stoi(l.substr(1));
        // The l[1] != '0' test rejects a leading zero, so "f05" and "f0" fall through to the named
        // table and end as unknown keys.
        if (n >= 1 && n <= 24 && l[1] != '0') return "F" + std::to_string(n);
    }
    for (auto& [spelling, canonical] : named_keys())
        if (l == spelling) return std::string(canonical);
    return std::unexpected("unknown key \"" + std::string(name) + "\"");
}

}  // namespace

// Modifiers always come out in the order Super, Control, Alt, Shift, whatever order they were
// parsed in. "shift+ctrl+a" therefore reads back as "Control+Shift+A".
std::string HotKey::text() const {
    std::string out;
    if (modifiers & kModSuper) out += "Super+";
    if (modifiers & kModControl) out += "Control+";
    if (modifiers & kModAlt) out += "Alt+";
    if (modifiers & kModShift) out += "Shift+";
    return out + key;
}

// Only single digits and letters have codes: "0" to "9" give 5 to 14, "A" to "Z" give 19 to 44.
// Function keys and named keys give nullopt.
std::optional<std::uint32_t> HotKey::key_code() const {
    if (key.size() != 1) return std::nullopt;
    if (key[0] >= '0' && key[0] <= '9') return 5u + static_cast<std::uint32_t>(key[0] - '0');
    if (key[0] >= 'A' && key[0] <= 'Z') return 19u + static_cast<std::uint32_t>(key[0] - 'A');
    return std::nullopt;
}

std::optional<std::uint32_t> HotKey::id() const {
    auto code = key_code();
    if (!code) return std::nullopt;
    // The modifier bits are shifted above the low 16 bits, which hold the key code. Modifiers m
    // with "A" give (m << 16) | 19.
    return (modifiers << 16) | *code;
}

// Splits the text on '+': every part but the last is a modifier, and the last is the key. Empty
// text gives one empty part and ends in "names no key". "Ctrl+" ends the same way. A repeated
// modifier only sets its bit again.
std::expected<HotKey, std::string> parse_hot_key(std::string_view text) {
    HotKey s;
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        auto plus = text.find('+', at);
        parts.push_back(text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    // The split always pushes at least one part, so parts.size() is at least 1 and i + 1 cannot
    // wrap.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        std::uint32_t bit = 0;
        if (m == "shift") bit = kModShift;
        else if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") bit = kModControl;
        else if (m == "alt" || m == "option") bit = kModAlt;
        else if (m == "super" || m == "command" || m == "cmd" || m == "meta") bit = kModSuper;
        else return std::unexpected("unknown modifier \"" + std::string(parts[i]) + "\" in shortcut \"" + std::string(text) + "\"");
        s.modifiers |= bit;
    }
    if (parts.back().empty()) return std::unexpected("shortcut \"" + std::string(text) + "\" names no key");
    auto key = canonical_key(parts.back());
    if (!key) return std::unexpected(key.error() + " in shortcut \"" + std::string(text) + "\"");
    s.key = *key;
    return s;
}

// Inverts key_code: 19 gives "A", 14 gives "9". Codes 15 to 18, or any bit beyond the four known
// modifiers, are refused.
std::expected<HotKey, std::string> hot_key_from_code(std::uint32_t modifier_bits, std::uint32_t key_code) {
    if (const std::uint32_t rest = modifier_bits & ~(kModShift | kModControl | kModAlt | kModSuper)) {
        char buf[32];
        // 32 bytes hold "0x" plus the hex digits of any 32-bit value.
        std::snprintf(buf, sizeof buf, "0x%x", rest);
        return std::unexpected(std::string("unsupported modifier bits ") + buf);
    }
    HotKey s;
    s.modifiers = modifier_bits;
    if (key_code >= 5 && key_code <= 14) s.key = std::string(1, static_cast<char>('0' + (key_code - 5)));
    else if (key_code >= 19 && key_code <= 44) s.key = std::string(1, static_cast<char>('A' + (key_code - 19)));
    else return std::unexpected("unsupported key code " + std::to_string(key_code));
    return s;
}

}  // namespace shell
