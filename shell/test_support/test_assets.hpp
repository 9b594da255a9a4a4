// A tiny asset table for tests, compressed when the test starts, and the Brotli coding both ways.
#pragma once

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell::testing {

// Compresses at default quality into a buffer sized by the encoder's worst-case bound. n goes in
// as the capacity and comes back as the number of bytes written, and the string is cut to that
// length.
inline std::string brotli(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &n, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// The text that `compressed` holds; nothing where it is not whole Brotli data.
inline std::optional<std::string> unbrotli(std::string_view compressed) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decodes in 16 KiB chunks for as long as the decoder asks for more output. Input that ends
    // early leaves the decoder needing more input, which ends the loop without success and yields
    // nothing.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buf[16384];
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

// Asset table keyed by exact path. add replaces any earlier entry with the same key.
class MapAssets : public AssetSource {
public:
    // The text is compressed here, so get hands back Brotli data just as a real table would.
    void add(std::string key, std::string_view text, std::string mime, std::vector<std::string> hashes = {}) {
        entries_[key] = Entry{brotli(text), std::move(mime), std::move(hashes)};
    }
    // Stores the bytes as given, so a test can serve data that does not decode.
    void add_raw(std::string key, std::string compressed, std::string mime) {
        entries_[key] = Entry{std::move(compressed), std::move(mime), {}};
    }
    std::optional<Asset> get(std::string_view key) const override {
        auto it = entries_.find(std::string(key));
        if (it == entries_.end()) return std::nullopt;
        return Asset{it->second.data, it->second.mime};
    }
    // An unknown key has no hashes, the same as a known key added without any.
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
