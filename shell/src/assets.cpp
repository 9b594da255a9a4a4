// Serving the embedded pages and local files: the decisions, with no platform code in them.
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "shell/scope.hpp"

namespace shell {
namespace {

// Strips only spaces and tabs from both ends. It is used on CSP directives and on the pieces of a
// Range header, where other whitespace stays part of the text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Cuts at the first '?' or '#', so "/a.png?v=2#top" gives "/a.png". Callers strip before they
// percent-decode, so an escaped %3F stays part of the path.
std::string_view strip_query(std::string_view s) {
    auto q = s.find_first_of("?#");
    return q == std::string_view::npos ? s : s.substr(0, q);
}

// Accepts plain digits only, with no sign or spaces. The 19-digit cap keeps the value below 2^64,
// since 9999999999999999999 fits, so the loop cannot overflow; longer input yields nullopt like
// any other unreadable number.
std::optional<std::uint64_t> read_u64(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v;
}

}  // namespace

// Decodes through one 64 KiB buffer, appending what each round produced until the decoder reports
// an end state. The decoder state is released by the unique_ptr on every return path.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!st) return std::unexpected(std::string("out of memory"));
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    std::uint8_t buf[64 * 1024];
    while (true) {
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Bytes written this round are appended before the result is examined, because they are
        // valid output whatever the result is, including the final round that reports success.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // The stream finished but input remains, so the data is longer than the stream it
            // claims to hold.
            if (avail_in != 0) return std::unexpected(std::string("trailing bytes after the compressed stream"));
            return out;
        }
        // The buffer filled up. Looping reuses it, while next_in and avail_in keep the decoder's
        // place in the input.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All of the input was handed over at once, so a request for more means the data stops
        // early.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("truncated compressed stream"));
        return std::unexpected(std::string("corrupt compressed stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
}

// Splits the base policy on ';', trims each directive and appends every hash to script-src.
// Example: base "default-src 'self'; img-src *" with hash 'sha256-x' gives "default-src 'self';
// img-src *; script-src 'self' 'sha256-x'". With no hashes the base comes back unchanged.
std::string page_csp(std::string_view base_csp, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return std::string(base_csp);
    std::string extra;
    for (auto& h : hashes) extra += " " + h;
    std::vector<std::string> directives;
    std::string default_sources;
    bool has_script = false;
    std::size_t i = 0;
    // The '<=' lets the text after the last ';' be read, or the whole string when there is no ';'.
    // When i equals the size, the piece is empty and is skipped, and i then moves past the end.
    while (i <= base_csp.size()) {
        std::size_t j = base_csp.find(';', i);
        if (j == std::string_view::npos) j = base_csp.size();
        std::string_view d = trim(base_csp.substr(i, j - i));
        if (!d.empty()) {
            std::string text(d);
            // Matches "script-src" alone or followed by a space, so a directive such as
            // "script-src-elem" is not extended.
            if (d == "script-src" || d.starts_with("script-src ")) {
                text += extra;
                has_script = true;
            } else if (d.starts_with("default-src ")) {
                // The kept sources include their leading space, e.g. " 'self' https:". A bare
                // "default-src" is not matched and leaves default_sources empty.
                default_sources = std::string(d.substr(std::string_view("default-src").size()));
            }
            directives.push_back(std::move(text));
        }
        i = j + 1;
    }
    // Without a script directive the default sources govern scripts; keep them and add the hashes.
    if (!has_script) directives.push_back("script-src" + (default_sources.empty() ? std::string(" 'self'") : default_sources) + extra);
    // Directives are rejoined with "; ", so empty pieces and the spacing of the base policy do not
    // survive.
    std::string out;
    for (auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::expected<std::string, std::string> dev_server_origin(const AppContext& context) {
    if (!context.dev_server) return std::string();
    const std::string_view url = context.dev_url;
    const auto refuse = [&] {
        return std::unexpected("development address \"" + std::string(url) +
                               "\" is not http://localhost:<port>/ or http://127.0.0.1:<port>/");
    };
    std::string_view rest = url;
    if (!rest.starts_with("http://")) return refuse();
    rest.remove_prefix(7);
    std::string_view host;
    for (std::string_view h : {"localhost:", "127.0.0.1:"})
        if (rest.starts_with(h)) host = h;
    if (host.empty()) return refuse();
    rest.remove_prefix(host.size());
    if (!rest.ends_with('/')) return refuse();
    const std::string_view port = rest.substr(0, rest.size() - 1);
    // The rules here are at most five digits and no leading zero, which also rules out port 0.
    // Five digits can still exceed the port range, e.g. 99999, which is why the value is checked
    // again below.
    if (port.empty() || port.size() > 5 || port[0] == '0') return refuse();
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return refuse();
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return refuse();
    return std::string(url.substr(0, url.size() - 1));
}

std::string page_address(std::string_view dev_origin, std::string_view page) {
    std::string base = dev_origin.empty() ? std::string(page_scheme) + "://localhost" : std::string(dev_origin);
    return base + "/" + std::string(page);
}

// Example: "css/a%20b.css?x" becomes "/css/a b.css". If decoding fails, the raw path without its
// query is used as the key, so a broken escape simply finds no asset. An empty path or "/" maps to
// "/index.html".
std::string asset_key(std::string_view uri_path) {
    std::string_view p = strip_query(uri_path);
    auto decoded = percent_decode(p);
    std::string key = decoded ? *decoded : std::string(p);
    if (key.empty() || key == "/") return "/index.html";
    if (!key.starts_with('/')) key.insert(key.begin(), '/');
    return key;
}

// The answer is 404 for an unknown key and 500 when the stored bytes do not decompress. Otherwise
// it is 200 with the asset's type and a policy that carries that key's script hashes.
PageResponse serve_page(const AssetSource& assets, std::string_view base_csp, std::string_view uri_path) {
    std::string key = asset_key(uri_path);
    auto asset = assets.get(key);
    if (!asset) return PageResponse{404, "text/plain", "not found", {}};
    auto body = brotli_decompress(asset->compressed);
    if (!body) return PageResponse{500, "text/plain", "broken asset " + key + ": " + body.error(), {}};
    return PageResponse{200, std::string(asset->mime_type), std::move(*body), page_csp(base_csp, assets.csp_hashes(key))};
}

// Each '%' must be followed by two hex digits in either case. Decoding is a single pass, so
// "%2541" becomes "%41" and not "A", and '+' stays '+'.
std::expected<std::string, std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::unexpected(std::string("broken escape"));
            int a = hex(text[i + 1]), b = hex(text[i + 2]);
            if (a < 0 || b < 0) return std::unexpected(std::string("broken escape"));
            c = char(a * 16 + b);
            i += 2;
        }
        // A NUL is refused whether it was literal or came from %00, because the result is later
        // passed on as a C string, which would end at that byte.
        if (c == '\0') return std::unexpected(std::string("NUL in path"));
        out += c;
    }
    return out;
}

namespace {

// The configured scope, as configured: "/**" reaches names that begin with a dot as the file-system plug-in's
// scope does, since nothing this protocol serves can run script (see asset_response_policy).
std::optional<scope::PathScope> asset_scope(const AssetProtocolConfig& config) {
    // Patterns that fail to compile give nullopt, which callers treat as a refusal.
    auto scope = scope::PathScope::compile(config.allow, config.deny, false);
    if (!scope) return std::nullopt;
    return std::move(*scope);
}

}  // namespace

bool asset_scope_allows(const AssetProtocolConfig& config, std::string_view canonical_path) {
    // Denials win. A scope whose patterns do not compile allows nothing.
    auto scope = asset_scope(config);
    return scope && scope->allows(canonical_path);
}

std::expected<LocalAsset, AssetRefusal> resolve_local_asset(std::string_view uri, const AssetProtocolConfig& config) {
    // Untrusted: the address comes from the page.
    if (!config.enabled) return std::unexpected(AssetRefusal{403, "asset protocol disabled"});
    // The slash after "localhost" belongs to the prefix, so the remainder must carry its own
    // leading slash. For example, ".../localhost/%2Fhome/a.png" or ".../localhost//home/a.png"
    // both decode to "/home/a.png".
    std::string prefix = config.scheme + "://localhost/";
    if (!uri.starts_with(prefix)) return std::unexpected(AssetRefusal{400, "not an asset address"});
    auto decoded = percent_decode(strip_query(uri.substr(prefix.size())));
    if (!decoded) return std::unexpected(AssetRefusal{400, decoded.error()});
    if (!decoded->starts_with('/')) return std::unexpected(AssetRefusal{400, "path is not absolute"});
    auto scope = asset_scope(config);
    // A scope that does not compile is reported with the same text as a path outside it.
    if (!scope) return std::unexpected(AssetRefusal{403, "path outside the asset scope"});
    // realpath resolves links and ".." so that the scope sees the real location. A missing file or
    // folder becomes 404, and any other failure becomes 403.
    char resolved[PATH_MAX];
    if (!realpath(decoded->c_str(), resolved)) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) return std::unexpected(AssetRefusal{404, "no such file"});
        return std::unexpected(AssetRefusal{403, "path cannot be resolved"});
    }
    std::string canonical(resolved);
    // The file is opened once and served from that descriptor, whose own name is checked against the scope:
    // a folder swapped for a link after realpath cannot send the open outside it.
    auto fd = scope::open_in_scope(*scope, canonical);
    if (!fd) {
        const auto& f = fd.error();
        if (f.kind == scope::OpenFailure::Kind::outside) return std::unexpected(AssetRefusal{403, "path outside the asset scope"});
        if (f.err == ENOENT || f.err == ENOTDIR) return std::unexpected(AssetRefusal{404, "no such file"});
        if (f.err == ELOOP) return std::unexpected(AssetRefusal{403, "path changed while it was opened"});
        return std::unexpected(AssetRefusal{403, "cannot open file"});
    }
    struct stat st {};
    // A failed fstat on the open descriptor is reported as a missing file.
    if (fstat(fd->get(), &st) != 0) return std::unexpected(AssetRefusal{404, "no such file"});
    // Directories, devices and pipes are refused, so only regular files are served.
    if (!S_ISREG(st.st_mode)) return std::unexpected(AssetRefusal{403, "not a regular file"});
    LocalAsset asset;
    asset.path = std::move(canonical);
    // The size comes from the open descriptor, so it describes the file that is actually served.
    asset.size = std::uint64_t(st.st_size);
    // The type is taken from the canonical name, so a link named "a.pdf" that points to "a.bin" is
    // served as application/octet-stream.
    asset.mime_type = mime_type_for_path(asset.path);
    asset.file = std::move(*fd);
    return asset;
}

std::string asset_response_policy(std::string_view mime_type) {
    // WebKit's PDF viewer is the one document these files may become, and it runs scripts of its own: a policy on
    // the document stops it. What reaches it is a PDF by the canonical name, never sniffed, and the viewer only
    // parses it.
    if (mime_type == "application/pdf") return {};
    // Every type other than PDF gets this policy: a sandbox with no scripts, nothing loaded except
    // same-origin images, and inline styles only.
    return "sandbox; default-src 'none'; img-src 'self'; style-src 'unsafe-inline'";
}

// Takes the text after the last dot of the final path component, lowercased. "/a/B.JPG" gives
// image/jpeg. "/a/.png" and "/a/x.tar.gz" both fall back to application/octet-stream, the second
// because "gz" is not in the table.
std::string mime_type_for_path(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Each character is cast to unsigned char before tolower, since passing a negative char to
    // tolower is undefined.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> table[] = {
        {"png", "image/png"},       {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"},     {"bmp", "image/bmp"},      {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
        {"tif", "image/tiff"},      {"tiff", "image/tiff"},    {"heic", "image/heic"}, {"heif", "image/heif"},
        {"avif", "image/avif"},     {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"mp4", "video/mp4"},
        {"webm", "video/webm"},     {"mp3", "audio/mpeg"},
    };
    for (auto& [e, m] : table)
        if (ext == e) return m;
    return "application/octet-stream";
}

// A header this code does not understand gives nullopt, meaning the whole file is served. Only a
// single range whose start lies past the data is reported as an error.
std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header, std::uint64_t size) {
    header = trim(header);
    if (!header.starts_with("bytes=")) return std::optional<ByteRange>{};
    std::string_view spec = trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return std::optional<ByteRange>{};   // several ranges: whole file
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::optional<ByteRange>{};
    auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    // Suffix form "bytes=-N" means the last N bytes, clamped to the file. With size 1000, "-300"
    // gives {700, 300} and "-5000" gives {0, 1000}.
    if (a.empty()) {
        auto n = read_u64(b);
        if (!n) return std::optional<ByteRange>{};
        // "-0" asks for nothing, and an empty file has no suffix to give, so both are
        // unsatisfiable.
        if (*n == 0 || size == 0) return std::unexpected(std::string("range not satisfiable"));
        std::uint64_t len = *n < size ? *n : size;
        return std::optional<ByteRange>{ByteRange{size - len, len}};
    }
    auto first = read_u64(a);
    if (!first) return std::optional<ByteRange>{};
    // With size 1000, "1000-" starts past the last byte and is unsatisfiable; this also covers
    // every range on an empty file.
    if (*first >= size) return std::unexpected(std::string("range not satisfiable"));
    std::uint64_t last = size - 1;
    if (!b.empty()) {
        auto l = read_u64(b);
        // An end before the start, e.g. "500-100", is ignored and the whole file is served rather
        // than an error returned.
        if (!l || *l < *first) return std::optional<ByteRange>{};
        // The end is clamped to the last byte, so with size 1000, "100-5000" gives {100, 900}.
        if (*l < last) last = *l;
    }
    // Both ends are inclusive, so "0-0" is one byte long: {0, 1}.
    return std::optional<ByteRange>{ByteRange{*first, last - *first + 1}};
}

}  // namespace shell
