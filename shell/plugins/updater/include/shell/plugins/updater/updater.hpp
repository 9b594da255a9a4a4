// The application updater: asks the configured feed for a newer release, downloads its package, verifies the
// minisign signature with the configured key and installs it beside the executable. Blocking calls; the
// plug-in runs them on a thread of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/plugins/net/http.hpp"
#include "shell/plugins/updater/feed.hpp"
#include "shell/plugins/updater/minisign.hpp"
#include "shell/plugins/updater/package.hpp"

namespace shell::plugins::updater {

struct UpdaterConfig {
    std::vector<std::string> endpoints;   // feed addresses, tried in order
    PublicKey key;
    std::string current_version;
    shell::SemVer current;
    std::string target = current_target();
    std::filesystem::path install_dir;    // the folder of the files that the package replaces
    std::string user_agent;               // of the feed's and the package's requests; empty: none
    // Each transfer ends at its total bound whatever trickles in: a peer that sends a byte now and then never
    // stalls, and the banner would say "Installing..." for as long as it pleased.
    net::Limits feed_limits{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(30), 1u << 20};
    net::Limits package_limits{std::chrono::seconds(10), std::chrono::minutes(5), std::chrono::seconds(30),
                               std::size_t(1) << 30};
};

// Reads the plug-in configuration {"endpoints": [...], "pubkey": "..."} and the running version. Every
// endpoint must be an address the updater may fetch. A non-empty `own_endpoint` (the machine's own setting, not
// the page's) is the one feed address in place of the configured ones, under the same rules.
std::expected<UpdaterConfig, std::string> config_from_settings(const json::Value& settings, const std::string& version,
                                                               std::filesystem::path install_dir,
                                                               std::string_view own_endpoint = {});

// The folder of the running executable.
std::expected<std::filesystem::path, std::string> executable_dir();

// A downloaded and verified package, in its staging folder beside the install folder.
struct VerifiedPackage {
    StagingFolder staging;
    std::filesystem::path file;
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
    const UpdaterConfig& config() const { return config_; }

    // The release on the feed if it is newer than the running version; none when it is not. The first endpoint
    // that answers a valid feed decides.
    std::expected<std::optional<Release>, std::string> check(const net::Cancel* cancel = nullptr) const;
    // Downloads the release's package and verifies it; nothing is unpacked yet.
    std::expected<VerifiedPackage, std::string> download(const Release& release, const net::Cancel* cancel = nullptr) const;
    // Unpacks a verified package and swaps its files in.
    std::expected<void, std::string> install(const VerifiedPackage& package) const;

private:
    UpdaterConfig config_;
};

}  // namespace shell::plugins::updater
