// Reading a command's arguments from the JSON object a page sent, with the shell's failure texts: a missing
// key or a value of the wrong type names the command and the key and carries the JSON reader's reason.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace shell {

// Untrusted: `args` is what the page sent. Keys the command does not read are ignored; none is optional.
std::expected<std::string, std::string> arg_text(const json::Value& args, std::string_view command, std::string_view key);
std::expected<std::uint64_t, std::string> arg_u64(const json::Value& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> arg_bool(const json::Value& args, std::string_view command, std::string_view key);

}  // namespace shell
