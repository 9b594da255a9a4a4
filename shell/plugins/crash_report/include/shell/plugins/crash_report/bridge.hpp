// The crash-report bridge plug-in "reporter" for the pages, and the page-side script it brings: uncaught errors
// and unhandled rejections become envelopes, console output becomes breadcrumbs.
//   plugin:reporter|breadcrumb  {"type"?, "category"?, "message", "level"?, "timestamp"?, "data"?}  -> null
//   plugin:reporter|envelope    {"envelope": "<envelope text>"}                                   -> null
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/plugins/crash_report/client.hpp"

namespace shell::plugins::crash_report {

shell::Plugin make_reporter_plugin(std::shared_ptr<Client> client);

// The page-side script for a release, naming itself `page_client` in its events, with its debug output off.
// Meant to run at document start, after the shell's bridge script.
std::string page_script(std::string_view release, const ClientName& page_client);

}  // namespace shell::plugins::crash_report
