// The file-system plug-in "fs": read-only access to files for the pages, within the path scope of the grant.
// Every path is judged in its canonical form (symbolic links resolved, no ".." left), and an opened file is
// judged once more by what the descriptor really names, so a link swapped in between gains nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"

namespace shell::plugins {

struct FsConfig {
    // Whether wildcards of the path scope stop at names that begin with ".". On when not configured.
    bool require_literal_leading_dot = true;
};

// Reads {"requireLiteralLeadingDot": bool} from the plug-in's entry of the context's plug-in configuration.
FsConfig fs_config_from(const json::Value& plugin_configuration);

// One command of the plug-in, run to its end on the calling thread. `label` is the calling window, whose
// resource table holds the open files.
std::expected<json::Value, std::string> fs_command(std::string_view command, const json::Value& args,
                                                   const Grant& grant, const FsConfig& config, Resources& resources,
                                                   std::string_view label);

// The plug-in. Without a configuration it reads the context's "fs" entry when the application starts. The
// commands run on the run time's workers, so a slow disk never holds up the windows.
Plugin make_fs_plugin(std::optional<FsConfig> config = std::nullopt);

}  // namespace shell::plugins
