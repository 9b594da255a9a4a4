// What the two URI schemes of the shell answer, decided without any platform code: embedded pages from the
// application's asset table, and local files through the asset protocol under its path scope.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/scope.hpp"

namespace shell {

// The scheme that serves the embedded pages; the pages' origin is "<scheme>://localhost".
inline constexpr std::string_view page_scheme = "app";

// The origin of the development server ("http://localhost:1420") when the context loads its pages from there
// (`dev_server`, set only by a development build), else empty. The address must be plain http on the loopback
// host ("localhost" or "127.0.0.1") with an explicit port and the path "/": a development build trusts what
// answers there as the application's own pages, and nothing farther away.
std::expected<std::string, std::string> dev_server_origin(const AppContext& context);

// The address that a window's page is loaded from: "<page scheme>://localhost/<page>", or the development
// server's origin followed by "/<page>".
std::string page_address(std::string_view dev_origin, std::string_view page);

struct PageResponse {
    int status = 200;
    std::string mime_type;
    std::string body;
    std::string csp;   // the Content-Security-Policy header; empty for a failure
};

// Decompresses a Brotli stream; fails on a corrupt or truncated stream.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// The policy for the page at `key`: the application's policy with the page's script hashes added to its
// script sources.
std::string page_csp(std::string_view base_csp, const std::vector<std::string>& hashes);

// The key of the asset table for a request path ("/" is the index page); the query and fragment are dropped.
std::string asset_key(std::string_view uri_path);

// Serves one request of the page scheme. An unknown key is a 404: nothing is ever read from disk.
PageResponse serve_page(const AssetSource& assets, std::string_view base_csp, std::string_view uri_path);

// Percent-decodes a text; fails on a broken escape or a decoded NUL.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// A local file the asset protocol may serve: its canonical path, size, MIME type (from the canonical name, so a
// link's own name says nothing) and the descriptor it is to be read from.
struct LocalAsset {
    std::string path;
    std::uint64_t size = 0;
    std::string mime_type;
    scope::ScopedFd file;
};

struct AssetRefusal {
    int status;   // 403 outside the scope, 404 missing, 400 a malformed address
    std::string reason;
};

// Checks a request of the asset protocol ("asset://localhost/<percent-encoded absolute path>") and opens the file.
// Untrusted: the address comes from the page. The path is canonicalised (symbolic links, "." and "..") before
// the scope is asked, so no spelling of a path reaches a file that the scope does not allow, and the opened
// descriptor is checked again, so no link swapped in meanwhile does either.
std::expected<LocalAsset, AssetRefusal> resolve_local_asset(std::string_view uri, const AssetProtocolConfig& config);

// The Content-Security-Policy of a local file's response (empty: none). Whatever the file holds, a frame that
// shows it runs no script: an SVG picture or a text is a sandboxed document with no sources of its own. A PDF
// file goes to WebKit's PDF viewer, which a policy would break.
std::string asset_response_policy(std::string_view mime_type);

// MIME type by file name extension; "application/octet-stream" when unknown.
std::string mime_type_for_path(std::string_view path);

// A byte range of a file of `size` bytes, from a "Range" header value.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
// Empty optional: no usable range, serve the whole file. An unsatisfiable range is an error (416).
std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header, std::uint64_t size);

// Whether a canonical absolute path lies in the asset protocol's scope.
bool asset_scope_allows(const AssetProtocolConfig& config, std::string_view canonical_path);

}  // namespace shell
