// The plug-in "opener" (open_path, open_url, reveal_item_in_dir): it checks what the page sent against the
// grant's scopes and leaves the doing to the desktop's Launcher.
#pragma once

#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop.hpp"
#include "shell/plugins/support.hpp"

namespace shell::plugins {

struct OpenerConfig {
    bool require_literal_leading_dot = true;   // for the path scope of open_path
};

// Reads {"requireLiteralLeadingDot": bool} of the "opener" entry of the plug-in configuration.
OpenerConfig opener_config_from(const json::Value& plugin_configuration);

// The checks of the opener's commands, apart from the doing: the path or address to hand over.
std::expected<std::string, std::string> checked_open_path(const json::Value& args, const Grant& grant,
                                                          const OpenerConfig& config);
std::expected<std::string, std::string> checked_open_url(const json::Value& args, const Grant& grant);
std::expected<std::vector<std::string>, std::string> checked_reveal_paths(const json::Value& args);

Plugin make_opener_plugin(std::shared_ptr<Launcher> launcher, std::optional<OpenerConfig> config = std::nullopt);

}  // namespace shell::plugins
