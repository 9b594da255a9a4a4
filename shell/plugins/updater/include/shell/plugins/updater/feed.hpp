// The update feed ("latest.json") and the versions it offers.
//
// The feed is one JSON object:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../app-0.2.0-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the package's minisign signature file>"}}}
// "notes" and "pub_date" may be absent or null. The package is a tar archive (gzip-compressed or plain) of the
// files that sit beside the executable, with paths relative to that folder.
//
// A signature alone says only that the key's owner signed some package: an old one, or one for another machine,
// verifies as well. The signed trusted comment therefore names the package, and the updater takes it only when
// that name is exactly what the feed offers for this platform:
//   file:app-0.2.0-linux-x86_64.tar.gz version:0.2.0 platform:linux-x86_64
// (three fields in this order, one space apart; the file is the last segment of the package's address).
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell::plugins::updater {

// A semantic version ("1.2.3", "1.2.3-rc.1+build.5"); numbers without leading zeros.
std::expected<shell::SemVer, std::string> parse_version(std::string_view text);
// Precedence of semantic versions: build metadata is ignored, a pre-release comes before its release.
std::strong_ordering compare_versions(const shell::SemVer& a, const shell::SemVer& b);

struct Release {
    std::string version;
    shell::SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target;      // the platform key the package was offered under
    std::string url;
    std::string signature;   // the text of the minisign signature file
};

// What a package's signed trusted comment says it is.
struct PackageIdentity {
    std::string file;
    std::string version;
    std::string platform;
};

// Strict: exactly "file:<name> version:<semantic version> platform:<key>", nothing before, between or after.
std::expected<PackageIdentity, std::string> parse_trusted_comment(std::string_view comment);
// The file name that a package address ends in (its last path segment, without query or fragment).
std::expected<std::string, std::string> package_file_name(std::string_view url);
// Fails unless the identity names exactly the release that the feed offers: its file, version and platform.
std::expected<void, std::string> check_binding(const Release& release, const PackageIdentity& identity);

// The feed's release for `target`; fails on malformed JSON, a missing or malformed member, or no package for
// the target.
std::expected<Release, std::string> parse_feed(std::string_view text, std::string_view target);

// The platform key of this build in the feed: "linux-x86_64", "linux-aarch64", ...
std::string current_target();

}  // namespace shell::plugins::updater
