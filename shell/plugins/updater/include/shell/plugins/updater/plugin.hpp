// The page-facing updater plug-in "updater": check, download, install, download_and_install. The feed
// addresses and the key come from the application context's plug-in configuration, never from the page; the
// update that a check offers is kept in the calling window's resource table, one per window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"
#include "shell/resources.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace shell::plugins::updater {

struct UpdaterPluginOptions {
    // Where the package is installed; the running executable's folder when unset.
    std::optional<std::filesystem::path> install_dir;
    // The environment variable that may name one feed address in place of the configured ones (a test feed, a
    // private mirror); empty: none is read.
    std::string endpoint_variable;
    std::string user_agent;   // of the updater's requests; empty: none
    // Last look at the configuration before the updater is made (tests shorten the time-outs).
    std::function<void(UpdaterConfig&)> adjust;
};

// Made with the defaults when the setup step adds it; its setup hook reads the context and fails on a missing
// or malformed configuration.
shell::Plugin make_updater_plugin(UpdaterPluginOptions options = {});

// An update that a check offered to a page, and its package once downloaded.
struct PendingUpdate {
    std::mutex mutex;
    std::optional<Release> release;           // none until the check has found a newer release
    std::optional<VerifiedPackage> package;   // set by a download, taken by the install
};

// The commands' bodies, apart from the bridge so that they can be driven directly. Methods marked main thread
// touch the resource table; the others run on the updater's own thread.
class UpdaterCommands {
public:
    explicit UpdaterCommands(std::shared_ptr<const Updater> updater) : updater_(std::move(updater)) {}

    struct CheckTicket {
        std::uint64_t rid = 0;
        std::shared_ptr<PendingUpdate> pending;
    };
    // Main thread: replaces the window's previous pending update with a new, empty one.
    CheckTicket start_check(shell::Resources& resources, std::string_view label);
    // Main thread: the pending update that the page names by "rid" (untrusted).
    std::expected<std::shared_ptr<PendingUpdate>, std::string> find(shell::Resources& resources, std::string_view label,
                                                                    const json::Value& args) const;

    // null, or {rid, version, currentVersion, date, body}.
    std::expected<json::Value, std::string> check(const CheckTicket& ticket, const net::Cancel* cancel) const;
    std::expected<json::Value, std::string> download(PendingUpdate& pending, const net::Cancel* cancel) const;
    std::expected<json::Value, std::string> install(PendingUpdate& pending) const;
    std::expected<json::Value, std::string> download_and_install(PendingUpdate& pending, const net::Cancel* cancel) const;

private:
    std::shared_ptr<const Updater> updater_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> last_check_;
};

}  // namespace shell::plugins::updater
