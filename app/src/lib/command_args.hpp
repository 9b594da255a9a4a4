// Reading a command's arguments from the JSON object that the page sent: texts, unsigned integers and booleans,
// with the shell's failure texts for a missing key or a value of the wrong kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace varlo {

// A JSON string, unchanged; null and every other kind are refused.
std::expected<std::string, std::string> text_arg(const json::Value& args, std::string_view command,
                                                 std::string_view key);
// A JSON integer of 0 or more; a negative one is an invalid value, a number with a fraction or an exponent and
// every other kind an invalid type.
std::expected<std::uint64_t, std::string> u64_arg(const json::Value& args, std::string_view command,
                                                  std::string_view key);
std::expected<bool, std::string> bool_arg(const json::Value& args, std::string_view command, std::string_view key);

// How the JSON reader names a value it did not expect: "null", "boolean `true`", "integer `-1`",
// "floating point `2.5`", "string \"30\"", "sequence", "map".
std::string describe_unexpected(const json::Value& value);

}  // namespace varlo
