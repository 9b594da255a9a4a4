// Reading the update feed and comparing semantic versions.
#include "shell/plugins/updater/feed.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <tuple>
#include <vector>

#include "json/reader.hpp"
#include "shell/plugins/updater/minisign.hpp"

namespace shell::plugins::updater {

namespace {

// True only for a non-empty run of ASCII digits, so an empty identifier never counts as numeric
// and "" is refused wherever digits are required.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks a dot-separated list in which every identifier is non-empty and made of ASCII letters,
// digits and '-'. A leading, trailing or doubled dot yields an empty identifier and fails. With
// `numeric_rules`, an all-digit identifier longer than one character may not start with '0', so
// "01" is refused while "0" and "0a" pass.
bool valid_identifiers(std::string_view s, bool numeric_rules) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        if (numeric_rules && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Always yields at least one piece: "" gives one empty piece and "1..2" gives "1", "" and "2", so
// callers detect empty parts themselves.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

}  // namespace

// Cuts the build metadata at the first '+' before looking for '-', so a dash inside the build part
// stays there. For example, "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and core
// "1.2.3". The core must then be exactly three dotted numbers.
std::expected<shell::SemVer, std::string> parse_version(std::string_view text) {
    auto bad = [&] { return std::unexpected("not a semantic version: \"" + std::string(text) + "\""); };
    shell::SemVer v;
    std::string_view rest = text;
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return bad();
        rest = rest.substr(0, plus);
    }
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return bad();
        rest = rest.substr(0, dash);
    }
    auto parts = split_dots(rest);
    if (parts.size() != 3) return bad();
    // Pointers to the three fields, so one loop fills major, minor and patch in order.
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto p = parts[i];
        // Leading zeros are refused: "07" fails, while "0" passes.
        if (!is_digits(p) || (p.size() > 1 && p[0] == '0')) return bad();
        // `from_chars` reports an error for a value above the uint64 range, such as
        // "18446744073709551616", and a partial parse is also refused.
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
        if (ec != std::errc() || end != p.data() + p.size()) return bad();
    }
    return v;
}

// Build metadata takes no part, so "1.0.0+a" and "1.0.0+b" compare equal. Pre-release identifiers
// are compared pairwise, then by count.
std::strong_ordering compare_versions(const shell::SemVer& a, const shell::SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();   // a release ranks above its pre-releases
    auto x = split_dots(a.pre), y = split_dots(b.pre);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // A numeric identifier ranks below an alphanumeric one, for example "1" < "alpha".
        bool xn = is_digits(x[i]), yn = is_digits(y[i]);
        if (xn && yn) {
            // Longer digit runs are larger numbers (no leading zeros), so length first, then the digits.
            if (auto c = x[i].size() <=> y[i].size(); c != 0) return c;
            // Digit runs of equal length compare character by character, which matches their
            // numeric order, for example "12" < "19".
            if (auto c = x[i].compare(y[i]) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
    return x.size() <=> y.size();
}

// Requires a JSON object with a valid semantic "version", a "platforms" object and, under
// `target`, an object with "url" and "signature" texts. "notes" and "pub_date" are optional:
// missing or null leaves the field as it is, while any other non-text value refuses the feed.
std::expected<Release, std::string> parse_feed(std::string_view text, std::string_view target) {
    auto doc = json::parse_value(text);
    if (!doc) return std::unexpected("the update feed is not valid JSON: " + doc.error());
    if (!doc->is_object()) return std::unexpected("the update feed is not a JSON object");
    Release r;
    const std::string* version = doc->find_string("version");
    if (!version) return std::unexpected("the update feed has no \"version\"");
    auto semver = parse_version(*version);
    if (!semver) return std::unexpected("the update feed's version is " + semver.error());
    // The version text is kept exactly as written, because `check_binding` compares it character
    // by character with the signed version.
    r.version = *version;
    r.semver = *semver;
    // Each pair couples a key with the field it fills, so one loop treats both optional texts
    // alike.
    for (auto [key, field] : {std::pair{"notes", &r.notes}, std::pair{"pub_date", &r.pub_date}}) {
        const json::Value* v = doc->find(key);
        if (!v || v->is_null()) continue;
        if (!v->is_string()) return std::unexpected(std::string("the update feed's \"") + key + "\" is not a text");
        *field = v->as_string();
    }
    const json::Value* platforms = doc->find("platforms");
    if (!platforms || !platforms->is_object()) return std::unexpected("the update feed has no \"platforms\" object");
    const json::Value* entry = platforms->find(target);
    if (!entry || !entry->is_object())
        return std::unexpected("the update feed has no package for " + std::string(target));
    const std::string* url = entry->find_string("url");
    const std::string* signature = entry->find_string("signature");
    if (!url || !signature)
        return std::unexpected("the update feed's package for " + std::string(target) + " lacks \"url\" or \"signature\"");
    // The feed carries the signature base64-encoded, and the decoded bytes are what is stored.
    auto sig_text = base64_decode(*signature);
    if (!sig_text) return std::unexpected("the update feed's signature is not valid base64");
    r.target = std::string(target);
    r.url = *url;
    r.signature = std::move(*sig_text);
    return r;
}

namespace {

bool is_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
           c == '-' || c == '+';
}

// Only a single name made of the characters above: a '/' cannot pass, and "." and ".." are refused
// explicitly.
bool is_plain_file_name(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (!is_name_char(c)) return false;
    return true;
}

// Only lowercase letters, digits, '_' and '-', so a key such as "linux-x86_64" passes and "Linux"
// does not.
bool is_platform_key(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) return false;
    return true;
}

}  // namespace

// Expects exactly "file:<name> version:<version> platform:<platform>", in that order, with single
// spaces. For example, "file:app.tar.gz version:1.2.0 platform:linux-x86_64" fills the three
// fields. A second space makes the next prefix check fail.
std::expected<PackageIdentity, std::string> parse_trusted_comment(std::string_view comment) {
    auto bad = [] {
        return std::unexpected(std::string(
            "the signature's trusted comment does not name the package as \"file:<name> version:<version> "
            "platform:<platform>\""));
    };
    PackageIdentity id;
    std::string_view rest = comment;
    for (auto [prefix, field, last] : {std::tuple{std::string_view("file:"), &id.file, false},
                                       std::tuple{std::string_view("version:"), &id.version, false},
                                       std::tuple{std::string_view("platform:"), &id.platform, true}}) {
        if (!rest.starts_with(prefix)) return bad();
        rest.remove_prefix(prefix.size());
        // The first two fields end at the next space, and a missing space refuses the comment. The
        // platform field takes everything that is left.
        std::size_t end = last ? rest.size() : rest.find(' ');
        if (end == std::string_view::npos) return bad();
        *field = std::string(rest.substr(0, end));
        rest.remove_prefix(last ? end : end + 1);
    }
    // Each value is validated after splitting, so a platform containing a space fails
    // `is_platform_key` rather than the split.
    if (!is_plain_file_name(id.file) || !parse_version(id.version) || !is_platform_key(id.platform)) return bad();
    return id;
}

std::expected<std::string, std::string> package_file_name(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    std::size_t scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        std::size_t slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!is_plain_file_name(name)) return std::unexpected("the package address " + std::string(url) + " names no file");
    return std::string(name);
}

// The signed identity must equal the feed entry exactly: its platform, the version text and the
// file name from the URL. The checks run in that order, so the first mismatch is the one reported.
std::expected<void, std::string> check_binding(const Release& release, const PackageIdentity& identity) {
    auto file = package_file_name(release.url);
    if (!file) return std::unexpected(file.error());
    auto mismatch = [](const char* what, const std::string& signed_value, const std::string& offered) {
        return std::unexpected(std::string("the package is refused: its signature names the ") + what + " \"" +
                               signed_value + "\", the feed offers \"" + offered + "\"");
    };
    if (identity.platform != release.target) return mismatch("platform", identity.platform, release.target);
    if (identity.version != release.version) return mismatch("version", identity.version, release.version);
    if (identity.file != *file) return mismatch("file", identity.file, *file);
    return {};
}

std::string current_target() {
    // The architecture this program was built for, not the kernel's: a 32-bit build on a 64-bit system
    // needs its own package.
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    utsname u{};
    // Falls back to the kernel's machine name, or "linux-unknown" when `uname` fails.
    return std::string("linux-") + (uname(&u) == 0 ? u.machine : "unknown");
#endif
}

}  // namespace shell::plugins::updater
