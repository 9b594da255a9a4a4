// minisign verification on libsodium's Ed25519 and BLAKE2b.
#include "shell/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace shell::plugins::updater {

namespace {

// `sodium_init` returns 0 on first success and 1 when already initialized, so ">= 0" accepts both.
// The function-local static runs it once, and a failure is remembered rather than retried.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Splits into lines, dropping a carriage return before each line feed and a final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // Empty text gives no lines, and a final line feed adds no empty last line because the loop
    // ends once the text is used up. An empty line in the middle is kept.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::unexpected("cannot start the signature library");
    // Every 4 base64 characters decode to at most 3 bytes. The extra 3 bytes are slack, and `len`
    // gives the real size.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // `end` must reach the end of the text, so trailing characters, including whitespace, are
    // refused because no characters are ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected("not valid base64");
    out.resize(len);
    return out;
}

// Writes the bytes from last to first in uppercase hex, so `id[7]` gives the first two digits of
// the 16.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = id.size(); i-- > 0;) {
        out.push_back(digits[id[i] >> 4]);
        out.push_back(digits[id[i] & 15]);
    }
    return out;
}

// A key file has exactly two lines: an untrusted comment, then base64 of 42 bytes. Those are 2
// algorithm bytes ("Ed"), the 8-byte key ID and the 32-byte Ed25519 key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the public key is not a minisign public-key file");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42) return std::unexpected("the public key line is malformed");
    if (raw->compare(0, 2, "Ed") != 0) return std::unexpected("the public key is not an Ed25519 key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

// The setting holds the whole key file base64-encoded, so it is decoded once and then parsed like
// a file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
    auto file = base64_decode(base64);
    if (!file) return std::unexpected("the configured public key is not valid base64");
    return parse_public_key(*file);
}

// A signature file has four lines. The second decodes to 74 bytes: 2 algorithm bytes, an 8-byte
// key ID and a 64-byte signature. The fourth holds the 64-byte signature over the trusted comment.
std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the signature is not a minisign signature file");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) return std::unexpected("the signature line is malformed");
    Signature s;
    // "ED" marks a signature over the BLAKE2b hash of the data, and "Ed" one over the data itself.
    if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0) s.prehashed = false;
    else return std::unexpected("unsupported signature algorithm");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return std::unexpected("the trusted comment's signature is malformed");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

std::expected<void, std::string> check_key_id(const Signature& sig, const PublicKey& key) {
    if (sig.key_id != key.key_id)
        return std::unexpected("the package is signed with key " + key_id_text(sig.key_id) +
                               ", not with the configured key " + key_id_text(key.key_id));
    return {};
}

// Passes only when the key ID matches, the data signature verifies and the trusted comment
// verifies, so a verified package always carries a verified comment.
std::expected<void, std::string> verify_message(const unsigned char* msg, std::size_t len, const Signature& sig,
                                                const PublicKey& key) {
    if (auto ok = check_key_id(sig, key); !ok) return ok;
    if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
        return std::unexpected("the package's signature does not verify");
    return verify_trusted_comment(sig, key);
}

}  // namespace

std::expected<void, std::string> verify_trusted_comment(const Signature& sig, const PublicKey& key) {
    if (auto ok = check_key_id(sig, key); !ok) return ok;
    // The global signature covers the 64 signature bytes followed by the comment text, which ties
    // the comment to this particular signature.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return std::unexpected("the signature's trusted comment does not verify");
    return {};
}

std::expected<void, std::string> verify_data(std::string_view data, const Signature& sig, const PublicKey& key) {
    if (!sodium_ready()) return std::unexpected("cannot start the signature library");
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // A prehashed signature is checked against the unkeyed 64-byte BLAKE2b hash instead of the
    // data.
    if (!sig.prehashed) return verify_message(bytes, data.size(), sig, key);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    return verify_message(hash, sizeof hash, sig, key);
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& sig,
                                             const PublicKey& key) {
    if (!sodium_ready()) return std::unexpected("cannot start the signature library");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read the downloaded package");
    // Without prehashing, the whole file is read into memory. Otherwise it is hashed in 64 KiB
    // blocks.
    if (!sig.prehashed) {
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::unexpected("cannot read the downloaded package");
        return verify_data(data, sig, key);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // The last `read` stops short and sets eof, but `gcount` still gives the bytes it got, so they
    // are hashed too. `bad` then separates a read error from the normal end of file.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) return std::unexpected("cannot read the downloaded package");
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    return verify_message(hash, sizeof hash, sig, key);
}

}  // namespace shell::plugins::updater
