// Test tools: minisign key pairs and signatures made with libsodium, tar packages made with libarchive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace shell::plugins::updater::testing {

struct KeyPair {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
};

KeyPair make_key_pair();
// The two-line public-key file, and its base64 form as the updater's setting holds it.
std::string public_key_file(const KeyPair& k);
std::string public_key_setting(const KeyPair& k);
// A signature file over `data`; `prehashed` picks "ED" (else legacy "Ed").
std::string sign(const std::string& data, const KeyPair& k, bool prehashed = true,
                 const std::string& trusted_comment = "timestamp:1765843200\tfile:package.tar.gz");

struct Entry {
    enum Kind { file, dir, symlink, hardlink } kind = file;
    std::string path;
    std::string content;   // file data, or the link's target
    unsigned mode = 0644;
};
// A tar archive of the entries, gzip-compressed unless `gzip` is false.
std::string make_archive(const std::vector<Entry>& entries, bool gzip = true);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& data);

// The tests' scratch folder: HOME and the XDG folders inside it; removed at the end of the test.
using test_support::Scratch;

}  // namespace shell::plugins::updater::testing
