// Reading minisign public keys and signatures, and verifying a file against them: the prehashed "ED" form
// (the signature covers the BLAKE2b-512 hash of the file) and the legacy "Ed" form (it covers the file itself),
// each with the signature of its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::plugins::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;   // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};   // covers `signature` followed by `trusted_comment`
};

// The text of a public-key file: an untrusted comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
// The updater's "pubkey" setting: the base64 form of such a file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// The key id as minisign shows it: 16 upper-case hexadecimal digits, most significant byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// The trusted comment alone (it is signed together with the file's signature, not with the file), so that what
// the comment says can be checked before the file is fetched.
std::expected<void, std::string> verify_trusted_comment(const Signature& sig, const PublicKey& key);
std::expected<void, std::string> verify_data(std::string_view data, const Signature& sig, const PublicKey& key);
// Streams the file for the prehashed form; the legacy form needs the whole file in memory.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);

// Standard base64 (with padding), as the settings and the feed carry keys and signatures; base::base64_encode
// writes it.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace shell::plugins::updater
