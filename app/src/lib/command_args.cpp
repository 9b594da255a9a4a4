// Argument reading of the command dispatcher.
#include "lib/command_args.hpp"

#include "json/reader.hpp"
#include "shell/app.hpp"

namespace varlo {
namespace {

// The page's arguments are untrusted: every value is checked for its kind here before a command body sees it.
std::expected<const json::Value*, std::string> find_arg(const json::Value& args, std::string_view command,
                                                        std::string_view key) {
    const json::Value* v = args.find(key);
    // A missing key is reported through the shell's invalid-argument text, with the shell's
    // missing-argument text as its reason, so a missing key and a key of the wrong kind share one
    // outer form.
    if (v == nullptr)
        return std::unexpected(shell::invalid_argument_text(command, key, shell::missing_argument_text(command, key)));
    return v;
}

// Builds the reason as "<kind>: <what was found>, expected <expected>"; for a key `n` holding -1
// in u64_arg this gives "invalid value: integer `-1`, expected u64", which is then wrapped in the
// shell's invalid-argument text.
std::string invalid(std::string_view command, std::string_view key, std::string_view kind, const json::Value& found,
                    std::string_view expected) {
    std::string reason(kind);
    reason += ": ";
    reason += describe_unexpected(found);
    reason += ", expected ";
    reason += expected;
    return shell::invalid_argument_text(command, key, reason);
}

}  // namespace

std::string describe_unexpected(const json::Value& value) {
    // The order matters: u64 is tested before i64, so a non-negative integer reads as its unsigned
    // value, and whatever is not null, boolean, number, string or array falls through to "map".
    if (value.is_null()) return "null";
    if (value.is_bool()) return value.as_bool() ? "boolean `true`" : "boolean `false`";
    if (value.is_u64()) return "integer `" + std::to_string(value.as_u64()) + "`";
    if (value.is_i64()) return "integer `" + std::to_string(value.as_i64()) + "`";
    if (value.is_f64()) return "floating point `" + json::describe_f64(value.as_f64()) + "`";
    if (value.is_string()) return json::describe_string(value.as_string());
    if (value.is_array()) return "sequence";
    return "map";
}

std::expected<std::string, std::string> text_arg(const json::Value& args, std::string_view command,
                                                 std::string_view key) {
    auto v = find_arg(args, command, key);
    if (!v) return std::unexpected(std::move(v.error()));
    // A null value fails here too, as an invalid type, and reads "invalid type: null, expected a
    // string".
    if (!(*v)->is_string()) return std::unexpected(invalid(command, key, "invalid type", **v, "a string"));
    return (*v)->as_string();
}

std::expected<std::uint64_t, std::string> u64_arg(const json::Value& args, std::string_view command,
                                                  std::string_view key) {
    auto v = find_arg(args, command, key);
    if (!v) return std::unexpected(std::move(v.error()));
    if ((*v)->is_u64()) return (*v)->as_u64();
    // Reached only by an integer that does not fit u64 but fits i64, that is a negative one: a
    // wrong value of the right kind, unlike a float or a string below.
    if ((*v)->is_i64()) return std::unexpected(invalid(command, key, "invalid value", **v, "u64"));
    return std::unexpected(invalid(command, key, "invalid type", **v, "u64"));
}

std::expected<bool, std::string> bool_arg(const json::Value& args, std::string_view command, std::string_view key) {
    auto v = find_arg(args, command, key);
    if (!v) return std::unexpected(std::move(v.error()));
    // There is no conversion: a string "true" or the integer 1 is refused as an invalid type.
    if (!(*v)->is_bool()) return std::unexpected(invalid(command, key, "invalid type", **v, "a boolean"));
    return (*v)->as_bool();
}

}  // namespace varlo
