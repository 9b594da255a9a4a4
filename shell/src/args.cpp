// Command arguments read through the JSON codec's typed reader, so that the reasons are the codec's own.
#include "shell/args.hpp"

#include "json/record.hpp"
#include "json/writer.hpp"
#include "shell/app.hpp"

namespace shell {
namespace {

template <class T>
std::expected<T, std::string> read_arg(const json::Value& args, std::string_view command, std::string_view key) {
    const json::Value* v = args.find(key);
    if (!v) return std::unexpected(invalid_argument_text(command, key, missing_argument_text(command, key)));
    std::string text = json::write(*v);
    json::Reader reader(text);
    T out{};
    if (json::Codec<T>::read(reader, out) && reader.finish()) return out;
    // The reader tells where in the text it stopped; the text is ours, not the page's, so only the reason counts.
    std::string reason = reader.take_error();
    if (auto at = reason.rfind(" at line "); at != std::string::npos) reason.erase(at);
    return std::unexpected(invalid_argument_text(command, key, reason));
}

}  // namespace

std::expected<std::string, std::string> arg_text(const json::Value& args, std::string_view command, std::string_view key) {
    return read_arg<std::string>(args, command, key);
}
std::expected<std::uint64_t, std::string> arg_u64(const json::Value& args, std::string_view command, std::string_view key) {
    return read_arg<std::uint64_t>(args, command, key);
}
std::expected<bool, std::string> arg_bool(const json::Value& args, std::string_view command, std::string_view key) {
    return read_arg<bool>(args, command, key);
}

}  // namespace shell
