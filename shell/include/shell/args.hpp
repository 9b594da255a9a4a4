// Reading the arguments of a page's call from the JSON object it sent. One look-up serves the application's
// commands (below) and the plug-ins (shell/plugins/support.hpp); they differ, as their callers expect, in what a
// value may be and in how they word a refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace shell {

// Why an argument was refused: its key is missing, or its value does not convert, for `reason`.
struct ArgProblem {
    bool missing = false;
    std::string reason;
};

// The value of `key` in `args` (keys nobody asks for are ignored, none is optional) through `convert`, which
// answers the converted value or the reason it refuses the value.
template <class T, class Convert>
std::expected<T, ArgProblem> read_arg(const json::Value& args, std::string_view key, Convert&& convert) {
    const json::Value* v = args.find(key);
    if (!v) return std::unexpected(ArgProblem{true, {}});
    std::expected<T, std::string> converted = std::forward<Convert>(convert)(*v);
    if (!converted) return std::unexpected(ArgProblem{false, std::move(converted.error())});
    return std::move(*converted);
}

// The commands' readers: a value as the JSON reader reads that type from text, and the shell's texts, which
// name the command and the key and carry the JSON reader's reason. Untrusted: `args` is what the page sent.
std::expected<std::string, std::string> arg_text(const json::Value& args, std::string_view command, std::string_view key);
std::expected<std::uint64_t, std::string> arg_u64(const json::Value& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> arg_bool(const json::Value& args, std::string_view command, std::string_view key);

}  // namespace shell
