// Reading the DSN.
#include "shell/plugins/crash_report/dsn.hpp"

#include <cctype>

namespace shell::plugins::crash_report {

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + path_prefix + "/api/" + project + "/envelope/";
}

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
    auto invalid = [] { return std::unexpected(std::string("invalid value for DSN")); };
    // Untrusted: the DSN may come from the environment. Its parts end up in the request line and headers of
    // every report and in each envelope's header: a control character there (a line break above all) would
    // write lines of its own into the request.
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return invalid();
    }
    Dsn d;
    d.text = std::string(text);
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) return invalid();
    d.scheme = std::string(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    std::size_t at = rest.find('@');
    std::size_t slash = rest.find('/');
    if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return invalid();
    d.public_key = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
    if (d.public_key.size() != 32) return invalid();
    for (char c : d.public_key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return invalid();
    slash = rest.find('/');
    if (slash == std::string_view::npos) return invalid();
    d.host = std::string(rest.substr(0, slash));
    std::string_view path = rest.substr(slash);   // "/.../<project>"
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t last = path.rfind('/');
    d.project = std::string(path.substr(last + 1));
    d.path_prefix = std::string(path.substr(0, last));
    if (d.host.empty() || d.project.empty()) return invalid();
    for (char c : d.project)
        if (c < '0' || c > '9') return invalid();
    for (char c : d.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return invalid();
    for (char c : d.path_prefix)
        if (c == '?' || c == '#' || c == ' ' || c == '@') return invalid();
    std::string hostname = d.host.substr(0, d.host.rfind(':') == std::string::npos ? d.host.size() : d.host.rfind(':'));
    if (d.scheme == "https") return d;
    if (d.scheme == "http" && hostname == "127.0.0.1") return d;
    return invalid();
}

}  // namespace shell::plugins::crash_report
