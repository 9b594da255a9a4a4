// The page bridge's wire format, seen from the native side: reading a page's call, writing the scripts that
// answer it or deliver an event, and the script injected into every page at document start.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <concepts>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace shell {

// Bridge messages larger than this are refused unread: a page must not make the native side parse without bound.
inline constexpr std::size_t max_message_bytes = 8 * 1024 * 1024;

// One call as a page posted it. `id` is the page's own number for the call (the injected script uses negative
// numbers for the calls it makes itself, so that they never meet the client's numbering).
struct PageCall {
    std::int64_t id = 0;
    std::string cmd;
    json::Value args;   // always an object
};

// Why a message could not be read, and whether the page can still be told (the id was readable).
struct BadCall {
    std::optional<std::int64_t> id;
    std::string reason;
};

// Reads one posted text. Untrusted: the page may send anything.
std::expected<PageCall, BadCall> parse_page_call(std::string_view text);

// A plug-in command name "plugin:<plugin>|<command>" split in two; empty for an application command.
struct PluginCommand {
    std::string plugin;
    std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view cmd);

// One JSON value as text, compact, as this program's JSON writer put it out (an engine record written back).
// The bridge puts it into the page's script as it is, so that an answer already written is neither read into a
// value nor written again, and its keys reach the page in the order they were written.
class JsonText {
public:
    // `text` must be exactly one value written by the json writer: nothing checks it again before the page.
    static JsonText from_writer(std::string text) { return JsonText(std::move(text)); }
    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    explicit JsonText(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The success value of a call: a value, or JSON text already written.
class Answer {
public:
    Answer() = default;
    template <class T>
        requires std::constructible_from<json::Value, T>
    Answer(T&& value) : value_(std::forward<T>(value)) {}
    Answer(JsonText text) : text_(std::move(text)) {}

    const json::Value* value() const { return text_ ? nullptr : &value_; }
    const JsonText* text() const { return text_ ? &*text_ : nullptr; }
    // Appends the answer as JSON text; json() returns it.
    void write_to(std::string& out) const;
    std::string json() const {
        std::string out;
        write_to(out);
        return out;
    }

private:
    json::Value value_;              // when there is no text
    std::optional<JsonText> text_;
};

// Scripts evaluated in the page.
std::string settle_script(std::int64_t id, bool ok, const Answer& answer);
std::string emit_script(std::string_view event, const json::Value& payload);

// A call of one of the page bridge's two entry points, its value already written as JSON text: settle(id, ok,
// value) for an answer, emit(event, payload) for an event. A backend hands the value to the page as data where it
// can: a script of its own for each answer would be compiled, and kept in the page's cache of compiled scripts,
// once per answer.
struct BridgeDelivery {
    enum class Entry { settle, emit };
    Entry entry = Entry::settle;
    std::int64_t id = 0;   // settle
    bool ok = false;       // settle
    std::string event;     // emit
    std::string json;      // the value or the payload
};
BridgeDelivery settle_delivery(std::int64_t id, bool ok, const Answer& answer);
BridgeDelivery emit_delivery(std::string_view event, const json::Value& payload);
// The same call as a script: what settle_script and emit_script write.
std::string delivery_script(const BridgeDelivery& delivery);

// The DOM event on the top document that carries a post of the page's bridge to the backend, which takes it
// from there in a script world of its own: no frame of another origin can dispatch it.
inline constexpr std::string_view bridge_post_event = "shell-bridge-post";

// The bridge script of one window's page, for its top frame only, when that frame's document comes from the page
// scheme or, in a development build, from the development server's origin `dev_origin` (empty: none).
// `settings`, an object, becomes the page's read-only `settings` (anything else: an empty object).
std::string bridge_script(std::string_view label, std::string_view version, std::string_view dev_origin = {},
                          const json::Value& settings = json::Value());

}  // namespace shell
