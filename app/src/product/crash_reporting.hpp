// What varlo-desktop reports its crashes under: the address (a build setting, unless the environment names
// another), the release, the names of its two reporting clients (the native one and the pages' script), the
// ingest's authentication header, and the crash folder in the application's data folder.
#pragma once

#include <string>

#include "shell/plugins/crash_report/client.hpp"

namespace varlo::product {

// "varlo-desktop@0.1.0": computed once, kept for the life of the process.
const std::string& release_name();
// The built-in DSN, unless the environment variable VARLO_CRASH_REPORT_DSN is set (also when set empty, which
// turns reporting off).
std::string configured_dsn();
// The client's options: the configured DSN, the release name, the native client's name, the ingest's header,
// the program as the user agent, and the crash folder; the rest as the client's defaults have them (sample rate
// 1.0, 100 breadcrumbs, 2 s to flush on close).
shell::plugins::crash_report::Options crash_report_options();
// The name and version of the pages' reporting script.
shell::plugins::crash_report::ClientName page_client();

}  // namespace varlo::product
