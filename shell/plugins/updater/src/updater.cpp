// Feed check, download with verification, and installation.
#include "shell/plugins/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell::plugins::updater {

namespace fs = std::filesystem;

// Builds the updater's settings from the page settings, checking them in order: feed addresses, an
// optional machine-wide replacement address, the public key, then the running version. The first
// problem found is returned as text and no partial config comes back.
std::expected<UpdaterConfig, std::string> config_from_settings(const json::Value& settings, const std::string& version,
                                                               fs::path install_dir, std::string_view own_endpoint) {
    UpdaterConfig c;
    const json::Value* endpoints = settings.find("endpoints");
    if (!endpoints || !endpoints->is_array() || endpoints->as_array().empty())
        return std::unexpected("the updater needs a list of feed addresses (\"endpoints\")");
    // Every listed address is checked, even when own_endpoint will replace the list below, so a
    // bad entry in the settings fails in either case.
    for (auto& e : endpoints->as_array()) {
        if (!e.is_string()) return std::unexpected("the updater's feed addresses must be texts");
        if (auto ok = net::check_address(e.as_string()); !ok) return std::unexpected("update feed: " + ok.error());
        c.endpoints.push_back(e.as_string());
    }
    // A setting of the machine's, not of the page's: one feed address in place of the built-in ones, so that a
    // test run or a private mirror never reaches the public feed. The address rules are the same.
    if (!own_endpoint.empty()) {
        if (auto ok = net::check_address(own_endpoint); !ok) return std::unexpected("update feed: " + ok.error());
        // Replaces the whole list rather than adding to it, so only this one feed is ever asked.
        c.endpoints = {std::string(own_endpoint)};
    }
    const std::string* pubkey = settings.find_string("pubkey");
    if (!pubkey) return std::unexpected("the updater needs a public key (\"pubkey\")");
    auto key = parse_public_key_setting(*pubkey);
    if (!key) return std::unexpected(key.error());
    c.key = *key;
    // Both forms are kept: the text for messages, the parsed form for comparisons.
    auto current = parse_version(version);
    if (!current) return std::unexpected("the running version is " + current.error());
    c.current_version = version;
    c.current = *current;
    c.install_dir = std::move(install_dir);
    return c;
}

std::expected<fs::path, std::string> executable_dir() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running binary; its parent folder is returned.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the running executable: " + ec.message());
    return exe.parent_path();
}

// Asks the feeds in order and lets the first one that answers 200 with a feed readable for this
// target decide; later feeds are not asked, even when that one offers nothing newer. Each failure
// overwrites last_error, so when every feed fails only the last failure is reported; with no feeds
// the initial text comes back.
std::expected<std::optional<Release>, std::string> Updater::check(const net::Cancel* cancel) const {
    std::string last_error = "no update feed is configured";
    for (auto& endpoint : config_.endpoints) {
        net::Request req;
        req.url = endpoint;
        req.headers = {"Accept: application/json"};
        req.limits = config_.feed_limits;
        req.user_agent = config_.user_agent;
        auto r = net::fetch(req, cancel);
        if (!r) {
            last_error = r.error();
            continue;
        }
        if (r->status != 200) {
            last_error = "the update feed " + endpoint + " answered status " + std::to_string(r->status);
            continue;
        }
        auto release = parse_feed(r->body, config_.target);
        if (!release) {
            last_error = release.error();
            continue;
        }
        // An equal or older release is a success with an empty optional, not an error.
        if (compare_versions(release->semver, config_.current) > 0) return std::optional<Release>(std::move(*release));
        return std::optional<Release>();
    }
    return std::unexpected(last_error);
}

// Checks everything the signature binds before fetching: its trusted comment against the
// configured key, the target, the binding between release and signed identity, and that the signed
// version is newer. Only then is a staging folder made and the package streamed into it, after
// which the whole file is verified against the signature. The staging folder moves into the
// result; on any earlier return it goes away with `staging`, taking the partial download with it.
std::expected<VerifiedPackage, std::string> Updater::download(const Release& release, const net::Cancel* cancel) const {
    // The signature is read and its trusted comment checked before a byte is downloaded: an unreadable
    // signature, or one that names another package than the feed offers, ends the update at once.
    auto sig = parse_signature(release.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_trusted_comment(*sig, config_.key); !ok) return std::unexpected(ok.error());
    auto identity = parse_trusted_comment(sig->trusted_comment);
    if (!identity) return std::unexpected(identity.error());
    if (release.target != config_.target)
        return std::unexpected("the package is refused: it is offered for " + release.target + ", this is " + config_.target);
    if (auto ok = check_binding(release, *identity); !ok) return std::unexpected(ok.error());
    // The signed version decides, whatever the caller took from the feed: nothing older or equal goes in.
    auto signed_version = parse_version(identity->version);
    if (!signed_version || compare_versions(*signed_version, config_.current) <= 0)
        return std::unexpected("the package is refused: version " + identity->version + " is not newer than the running " +
                               config_.current_version);
    auto staging = StagingFolder::create_beside(config_.install_dir);
    if (!staging) return std::unexpected(staging.error());
    fs::path file = staging->path() / "package";
    // The staging folder is fresh, so O_EXCL only ever creates; 0600 keeps the download readable
    // by this user alone.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("cannot store the download: ") + std::strerror(errno));
    bool write_failed = false;
    net::Request req;
    req.url = release.url;
    req.limits = config_.package_limits;
    req.user_agent = config_.user_agent;
    // Returning false from the callback stops the transfer; write_failed records that the stop
    // came from a local write and not from the network.
    auto status = net::fetch_to(req, [&](std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
            if (n <= 0) {
                write_failed = true;
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }, cancel);
    // The descriptor is closed on every path; a local write or close failure is reported before
    // the fetch result, since a stopped write also ends the fetch with an error.
    bool closed = ::close(fd) == 0;
    if (write_failed || !closed) return std::unexpected("cannot store the download");
    if (!status) return std::unexpected(status.error());
    if (*status != 200) return std::unexpected("the package download answered status " + std::to_string(*status));
    if (auto ok = verify_file(file, *sig, config_.key); !ok) return std::unexpected(ok.error());
    return VerifiedPackage{std::move(*staging), std::move(file)};
}

// Unpacks into the "tree" folder of the staging folder and hands the staging folder to swap_in; a
// failed unpack returns before swap_in, so the install folder is not touched. create_directory
// reports no error when the folder already exists.
std::expected<void, std::string> Updater::install(const VerifiedPackage& package) const {
    fs::path tree = package.staging.path() / "tree";
    std::error_code ec;
    fs::create_directory(tree, ec);
    if (ec) return std::unexpected("cannot prepare the staging folder: " + ec.message());
    if (auto ok = extract_package(package.file, tree); !ok) return ok;
    return swap_in(package.staging.path(), config_.install_dir);
}

}  // namespace shell::plugins::updater
