// The crash-report DSN: where reports go and under which public key.
//   https://<32 hex digits>@<host>[:port][/<prefix>]/<project number>
// Plain http is accepted only for the loopback address 127.0.0.1 (the tests' servers).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace shell::plugins::crash_report {

struct Dsn {
    std::string text;         // as configured
    std::string scheme;       // "https" (or "http" for 127.0.0.1)
    std::string public_key;
    std::string host;         // with ":port" when one is given
    std::string path_prefix;  // "" or "/prefix"
    std::string project;      // decimal digits

    // <scheme>://<host><prefix>/api/<project>/envelope/
    std::string envelope_url() const;
};

// Fails with "invalid value for DSN" on anything else.
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace shell::plugins::crash_report
