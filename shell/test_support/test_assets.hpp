// A tiny asset table for tests, compressed when the test starts.
#pragma once

#include <brotli/encode.h>

#include <map>

#include "shell/context.hpp"

namespace shell::testing {

inline std::string brotli(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &n, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

class MapAssets : public AssetSource {
public:
    void add(std::string key, std::string_view text, std::string mime, std::vector<std::string> hashes = {}) {
        entries_[key] = Entry{brotli(text), std::move(mime), std::move(hashes)};
    }
    void add_raw(std::string key, std::string compressed, std::string mime) {
        entries_[key] = Entry{std::move(compressed), std::move(mime), {}};
    }
    std::optional<Asset> get(std::string_view key) const override {
        auto it = entries_.find(std::string(key));
        if (it == entries_.end()) return std::nullopt;
        return Asset{it->second.data, it->second.mime};
    }
    std::vector<std::string> csp_hashes(std::string_view key) const override {
        auto it = entries_.find(std::string(key));
        return it == entries_.end() ? std::vector<std::string>{} : it->second.hashes;
    }

private:
    struct Entry {
        std::string data, mime;
        std::vector<std::string> hashes;
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace shell::testing
