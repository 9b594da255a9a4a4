// Build-time generator: turns the built front end into a C++ source holding the embedded asset table (every
// file the pages load, Brotli-compressed, its MIME type, and the script hashes that its page's policy needs), or
// turns one binary file into a byte array.
//
//   embed_assets assets <folder> <out.cpp> <qualified function name>
//   embed_assets blob <file> <out.cpp> <qualified function name>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so the bytes pass through unchanged; nullopt only when the
// file cannot be opened.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lowers ASCII letters only and leaves every other byte, so the result has the same length and
// offsets as the input, which inline_script_hashes needs in order to slice the original text at
// positions found in the lowered copy.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Matches the extension against a fixed table regardless of case; an unlisted extension, or none
// at all, gives application/octet-stream.
std::string mime_type(const fs::path& p) {
    static const std::pair<const char*, const char*> table[] = {
        {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
        {".svg", "image/svg+xml"},    {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".woff", "font/woff"},
        {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
    };
    // extension() includes the dot, so "App.JS" is compared as ".js".
    const std::string ext = lower(p.extension().string());
    for (auto [e, m] : table)
        if (ext == e) return m;
    return "application/octet-stream";
}

std::optional<std::string> brotli(const std::string& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    // BrotliEncoderMaxCompressedSize returns 0 when it cannot give a bound, and the input size
    // plus 1024 bytes serves as the buffer then.
    if (size == 0) size = in.size() + 1024;
    std::string out(size, '\0');
    // size is both in and out: the buffer capacity on entry and the compressed length afterwards,
    // hence the resize below.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

// Returns the hash in the quoted policy source form, 'sha256-' followed by the standard padded
// base64 of the SHA-256 digest.
std::string csp_sha256(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The encoded length includes the terminating NUL, so b64 can be turned into a std::string
    // directly.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The hashes of a page's inline scripts (script elements without a src attribute): the policy allows only
// scripts of the application's origin and these.
std::vector<std::string> inline_script_hashes(const std::string& html) {
    std::vector<std::string> hashes;
    const std::string low = lower(html);
    std::size_t pos = 0;
    // Searches the lowered copy, so "<SCRIPT" and "<Script" are found too; a tag without '>' or
    // without a closing tag ends the scan.
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        // The tag text runs from "<script" up to, but not including, its '>'.
        const std::string_view tag(low.data() + pos, tag_end - pos);
        const std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        // src counts only after a space, tab or newline, so an attribute such as data-src= does
        // not make the script external.
        const bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                             tag.find("\nsrc=") != std::string_view::npos;
        // Hashes the original-case text between '>' and "</script", exactly as the page holds it:
        // for "<script>a()</script>" the hashed text is "a()".
        if (!has_src) hashes.push_back(csp_sha256(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        // Resumes at the closing tag, so "<script" written inside a script's text is not taken for
        // a new tag.
        pos = close;
    }
    return hashes;
}

// Escapes quote and backslash and writes control and non-ASCII bytes as three-digit octal, e.g. a
// newline as \012; always three digits, so a digit that follows cannot extend the escape.
std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes the data as decimal byte values with a line break every 24 values; the trailing comma is
// allowed in a C++ initializer.
void write_bytes(std::ostream& out, const std::string& name, std::string_view data) {
    out << "const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
    }
    // An empty file still needs an array of some size.
    if (data.empty()) out << "0";
    out << "\n};\n";
}

struct Names {
    std::vector<std::string> namespaces;
    std::string function;
};

// Splits at each "::" and keeps the last part as the function name: "a::b::make" gives namespaces
// a and b and function make, while a name without "::" opens no namespace.
Names split_name(std::string_view qualified) {
    Names n;
    std::size_t start = 0, pos;
    while ((pos = qualified.find("::", start)) != std::string_view::npos) {
        n.namespaces.emplace_back(qualified.substr(start, pos - start));
        start = pos + 2;
    }
    n.function = std::string(qualified.substr(start));
    return n;
}

void open_namespaces(std::ostream& out, const Names& n) {
    for (const auto& ns : n.namespaces) out << "namespace " << ns << " {\n";
}
void close_namespaces(std::ostream& out, const Names& n) {
    // Closes the namespaces innermost first, the reverse of the order in which they were opened.
    for (auto it = n.namespaces.rbegin(); it != n.namespaces.rend(); ++it) out << "}  // namespace " << *it << "\n";
}

bool write_file(const fs::path& path, const std::string& text) {
    // trunc replaces any existing output, and the result is the stream's state after writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Source maps are the developer's, read from the build folder by the developer's tools; no page loads them, and
// embedded they would outweigh everything else together.
bool loaded_by_pages(const fs::path& p) {
    return lower(p.extension().string()) != ".map";
}

// Collects the regular files, sorts them by key, writes per file its compressed array and a
// nullptr-terminated hash list, then the entry table, a class that finds entries by binary search,
// and the named factory function.
int generate_assets(const fs::path& folder, const fs::path& out_path, const Names& names) {
    struct File {
        std::string key;
        fs::path path;
    };
    std::vector<File> files;
    std::error_code ec;
    // The error_code overloads stop the walk on an unreadable folder and report it below instead
    // of throwing.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || !loaded_by_pages(it->path())) continue;
        // The key is "/" plus the path relative to the folder with forward slashes, e.g.
        // <folder>/assets/app.js becomes "/assets/app.js".
        files.push_back({"/" + fs::relative(it->path(), folder).generic_string(), it->path()});
    }
    if (ec) {
        std::cerr << "embed_assets: cannot read " << folder << ": " << ec.message() << "\n";
        return 1;
    }
    // std::string's operator< compares bytes, the same order the generated lower_bound uses with
    // std::string_view, so the binary search can find every key.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::ostringstream out;
    out << "// Generated at build time from the built front end; every change of it regenerates this file.\n"
           "#include <algorithm>\n#include <cstddef>\n#include <iterator>\n#include <memory>\n#include <optional>\n"
           "#include <string>\n#include <string_view>\n#include <vector>\n\n#include \"shell/context.hpp\"\n\n"
           "namespace {\n\n";
    std::ostringstream entries;
    // The index i names data_i and hashes_i, tying each entry row to its arrays.
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto content = read_file(files[i].path);
        if (!content) {
            std::cerr << "embed_assets: cannot read " << files[i].path << "\n";
            return 1;
        }
        auto compressed = brotli(*content);
        if (!compressed) {
            std::cerr << "embed_assets: cannot compress " << files[i].path << "\n";
            return 1;
        }
        const std::string mime = mime_type(files[i].path);
        write_bytes(out, "data_" + std::to_string(i), *compressed);
        std::vector<std::string> hashes;
        // Only HTML pages get hashes; every other file's list holds just the nullptr terminator.
        if (mime == "text/html") hashes = inline_script_hashes(*content);
        out << "const char* const hashes_" << i << "[] = {";
        for (const auto& h : hashes) out << cpp_string(h) << ", ";
        out << "nullptr};\n\n";
        // An entry records the compressed length as size and the original length as served_size.
        entries << "    {" << cpp_string(files[i].key) << ", " << cpp_string(mime) << ", data_" << i << ", "
                << compressed->size() << ", " << content->size() << ", hashes_" << i << "},\n";
    }
    out << "struct Entry {\n"
           "    std::string_view key;\n    std::string_view mime;\n    const unsigned char* data;\n"
           "    std::size_t size;\n    std::size_t served_size;\n    const char* const* hashes;\n};\n\n"
           "// Sorted by key bytes, for exact look-up by binary search.\n"
           "const Entry entries[] = {\n"
        << entries.str()
        << (files.empty() ? "    {\"\", \"\", nullptr, 0, 0, nullptr},\n" : "")
        << "};\n"
           "constexpr std::size_t entry_count = "
        << files.size()
        << ";\n\n"
           "class EmbeddedAssets final : public shell::AssetSource {\npublic:\n"
           "    std::optional<Asset> get(std::string_view key) const override {\n"
           "        const Entry* e = find(key);\n"
           "        if (!e) return std::nullopt;\n"
           "        return Asset{std::string_view(reinterpret_cast<const char*>(e->data), e->size), e->mime};\n"
           "    }\n"
           "    std::vector<std::string> csp_hashes(std::string_view key) const override {\n"
           "        std::vector<std::string> out;\n"
           "        if (const Entry* e = find(key))\n"
           "            for (const char* const* h = e->hashes; *h; ++h) out.emplace_back(*h);\n"
           "        return out;\n"
           "    }\n\nprivate:\n"
           "    static const Entry* find(std::string_view key) {\n"
           "        const Entry* end = entries + entry_count;\n"
           "        const Entry* it = std::lower_bound(entries, end, key,\n"
           "                                           [](const Entry& e, std::string_view k) { return e.key < k; });\n"
           "        return it != end && it->key == key ? it : nullptr;\n"
           "    }\n};\n\n}  // namespace\n\n";
    open_namespaces(out, names);
    // Each call makes a new instance; the class holds no state of its own, since all its data
    // lives in the static arrays above.
    out << "std::shared_ptr<const shell::AssetSource> " << names.function
        << "() {\n    return std::make_shared<const EmbeddedAssets>();\n}\n";
    close_namespaces(out, names);
    if (!write_file(out_path, out.str())) {
        std::cerr << "embed_assets: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}

int generate_blob(const fs::path& file, const fs::path& out_path, const Names& names) {
    auto content = read_file(file);
    if (!content) {
        std::cerr << "embed_assets: cannot read " << file << "\n";
        return 1;
    }
    std::ostringstream out;
    // Blob mode embeds the bytes uncompressed, and the function's span uses the file's real size,
    // so the one zero written for an empty file lies outside it.
    out << "// Generated at build time from " << file.filename().string() << ".\n#include <cstddef>\n#include <span>\n\n"
        << "namespace {\n";
    write_bytes(out, "blob", *content);
    out << "}  // namespace\n\n";
    open_namespaces(out, names);
    out << "std::span<const unsigned char> " << names.function << "() {\n    return {blob, " << content->size()
        << "};\n}\n";
    close_namespaces(out, names);
    if (!write_file(out_path, out.str())) {
        std::cerr << "embed_assets: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Exit codes: 2 for wrong usage or an unknown mode, 1 when libsodium, reading, compressing or
// writing fails, 0 on success.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: embed_assets assets|blob <input> <out.cpp> <qualified function name>\n";
        return 2;
    }
    // sodium_init has to succeed before crypto_hash_sha256 is used, and it returns a negative
    // value on failure; it runs in blob mode as well.
    if (sodium_init() < 0) {
        std::cerr << "embed_assets: libsodium failed to start\n";
        return 1;
    }
    const std::string_view mode = argv[1];
    const Names names = split_name(argv[4]);
    if (mode == "assets") return generate_assets(argv[2], argv[3], names);
    if (mode == "blob") return generate_blob(argv[2], argv[3], names);
    std::cerr << "embed_assets: unknown mode " << mode << "\n";
    return 2;
}
