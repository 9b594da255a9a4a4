// Test tools for the updater.
#include "signing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/base64.hpp"
#include "shell/plugins/updater/minisign.hpp"

namespace shell::plugins::updater::testing {

// libsodium must be initialised before use, and a negative result means failure. The key id is
// random bytes unrelated to the keys, so a test can give another pair the same id.
KeyPair make_key_pair() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    KeyPair k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    return k;
}

// The raw key is the tag "Ed", the 8-byte key id and the 32-byte public key, 42 bytes in all. It
// is base64-encoded below a comment line that names the key id.
std::string public_key_file(const KeyPair& k) {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(k.key_id.data()), 8);
    raw.append(reinterpret_cast<const char*>(k.pk.data()), 32);
    return "untrusted comment: minisign public key " + key_id_text(k.key_id) + "\n" + base::base64_encode(raw) + "\n";
}

// The setting is the whole two-line file, base64-encoded once more.
std::string public_key_setting(const KeyPair& k) { return base::base64_encode(public_key_file(k)); }

// With prehashed set, the 64-byte BLAKE2b hash of data is signed instead of data, and the tag is
// "ED". The raw signature is tag, key id and 64-byte signature, 74 bytes. A second, global
// signature covers the first signature followed by the trusted comment, so changing only the
// comment breaks verification.
std::string sign(const std::string& data, const KeyPair& k, bool prehashed, const std::string& trusted_comment) {
    std::string message = data;
    if (prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), k.sk.data());
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(k.key_id.data()), 8);
    raw.append(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
    global_message += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), k.sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base::base64_encode(raw) + "\ntrusted comment: " +
           trusted_comment + "\n" + base::base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

// Writes into a fixed 1 MiB buffer, so the entries must fit in it. Setting the last block to one
// byte keeps the output from being padded to a full tar block. Directories and links get no size,
// and hardlinks are regular-file entries that name another path and carry no data.
std::string make_archive(const std::vector<Entry>& entries, bool gzip) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    if (gzip) archive_write_add_filter_gzip(a.get());
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open_memory(a.get(), buf.data(), buf.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    for (auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(en.get(), e.path.c_str());
        archive_entry_set_perm(en.get(), e.mode);
        switch (e.kind) {
        case Entry::file:
            archive_entry_set_filetype(en.get(), AE_IFREG);
            archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::dir: archive_entry_set_filetype(en.get(), AE_IFDIR); break;
        case Entry::symlink:
            archive_entry_set_filetype(en.get(), AE_IFLNK);
            archive_entry_set_symlink(en.get(), e.content.c_str());
            break;
        case Entry::hardlink:
            archive_entry_set_filetype(en.get(), AE_IFREG);
            archive_entry_set_hardlink(en.get(), e.content.c_str());
            break;
        }
        archive_write_header(a.get(), en.get());
        if (e.kind == Entry::file) archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    archive_write_close(a.get());
    return std::string(buf.data(), used);
}

// A file that cannot be opened gives an empty string rather than an exception.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates any missing parent folders first, then replaces any existing content.
void write_file(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << data;
}

}  // namespace shell::plugins::updater::testing
