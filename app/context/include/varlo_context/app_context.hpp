// The application context of varlo-desktop: identity, windows, page policy, asset protocol, plug-in
// configuration, package information, default window icon, embedded pages and command authority.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace varlo {

// Builds the whole context from compiled-in values. Fails (with the reason) only when one of its fixed parts
// does not parse, which the tests rule out for the values it holds.
std::expected<shell::AppContext, std::string> try_build_app_context(std::shared_ptr<const shell::AssetSource> assets);

// As above; a failure throws std::runtime_error. Start-up calls it through build_app_context_on_thread, which
// catches it on the context thread.
shell::AppContext build_app_context(std::shared_ptr<const shell::AssetSource> assets);

// The built front end, Brotli-compressed, generated at build time.
std::shared_ptr<const shell::AssetSource> embedded_assets();

// The parts, for start-up and for the tests.
std::vector<shell::WindowConfig> app_windows();
std::string content_security_policy();
json::Value plugin_configuration();
// What the pages read of the build: the source repository's address and the API-key service's texts.
json::Value page_settings();
std::string update_endpoint();
// The updater's "pubkey" setting: the base64 form of a minisign public-key file.
std::string update_public_key_setting(std::string_view public_key_file_text);
std::span<const std::uint8_t> default_window_icon_rgba();   // 32 x 32, RGBA

std::expected<shell::SemVer, std::string> parse_semver(std::string_view text);

struct Url {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;   // 0: the scheme's default
    std::string path;         // from the first "/" on, query and fragment included
};
// Absolute http(s) URLs with a host, as the development address is written.
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace varlo
