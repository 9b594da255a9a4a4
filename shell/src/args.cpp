// Command arguments read through the JSON codec's typed reader, so that the reasons are the codec's own.
#include "shell/args.hpp"

#include "json/record.hpp"
#include "json/writer.hpp"
#include "shell/app.hpp"

namespace shell {
namespace {

template <class T>
std::expected<T, std::string> read_as_codec(const json::Value& v) {
    std::string text = json::write(v);
    json::Reader reader(text);
    T out{};
    if (json::Codec<T>::read(reader, out) && reader.finish()) return out;
    // The reader tells where in the text it stopped; the text is ours, not the page's, so only the reason counts.
    std::string reason = reader.take_error();
    if (auto at = reason.rfind(" at line "); at != std::string::npos) reason.erase(at);
    return std::unexpected(std::move(reason));
}

template <class T>
std::expected<T, std::string> command_arg(const json::Value& args, std::string_view command, std::string_view key) {
    auto r = read_arg<T>(args, key, read_as_codec<T>);
    if (r) return std::move(*r);
    const ArgProblem& p = r.error();
    return std::unexpected(invalid_argument_text(command, key, p.missing ? missing_argument_text(command, key) : p.reason));
}

}  // namespace

std::expected<std::string, std::string> arg_text(const json::Value& args, std::string_view command, std::string_view key) {
    return command_arg<std::string>(args, command, key);
}
std::expected<std::uint64_t, std::string> arg_u64(const json::Value& args, std::string_view command, std::string_view key) {
    return command_arg<std::uint64_t>(args, command, key);
}
std::expected<bool, std::string> arg_bool(const json::Value& args, std::string_view command, std::string_view key) {
    return command_arg<bool>(args, command, key);
}

}  // namespace shell
