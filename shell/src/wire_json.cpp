// The JSON codec of the bridge until the project's codec is on main: a strict reader with a nesting limit and
// a compact writer. Both sit behind read_json / write_json so that swapping them touches nothing else.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/wire.hpp"

namespace shell {
namespace {

// Nesting limit for arrays and objects. The top value is read at depth 0, and a bracket opened at
// depth 128 or more is refused, so at most 128 brackets can be open at once. This bounds the
// recursion of value on deeply nested input.
constexpr int max_depth = 128;

// Recursive-descent reader over one text. i is the offset of the next unread byte, and every
// failure message reports that offset through fail.
struct Reader {
    std::string_view s;
    std::size_t i = 0;

    std::string fail(const char* what) const { return std::string(what) + " at offset " + std::to_string(i); }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Consumes w only on a full match at the cursor, so a failed try leaves i in place for the
    // next alternative. value relies on this when it tries true, false and null in turn.
    bool lit(std::string_view w) {
        if (s.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    }
    // Encodes one code point as UTF-8. For example, U+1F600 takes the last branch and becomes F0
    // 9F 98 80. str passes at most 0x10FFFF, since it only builds values above 0xFFFF from a
    // surrogate pair.
    static void utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
        }
    }
    // Reads exactly four hex digits in either case. The length is checked before any byte is
    // taken, and digits are consumed as they are read, so a bad digit is reported at the offset
    // just after it.
    std::expected<std::uint32_t, std::string> hex4() {
        if (i + 4 > s.size()) return std::unexpected(fail("truncated escape"));
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
            else return std::unexpected(fail("invalid escape"));
        }
        return v;
    }
    // Precondition: s[i] is the opening quote, which is skipped without a check. Bytes from 0x20
    // up, non-ASCII included, are copied byte for byte, while any byte below 0x20 must arrive
    // escaped.
    std::expected<std::string, std::string> str() {
        ++i;   // opening quote
        std::string out;
        while (true) {
            if (i >= s.size()) return std::unexpected(fail("unterminated string"));
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') { ++i; return out; }
            if (c < 0x20) return std::unexpected(fail("control character in string"));
            if (c != '\\') { out += char(c); ++i; continue; }
            if (++i >= s.size()) return std::unexpected(fail("unterminated string"));
            char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto h = hex4();
                    if (!h) return std::unexpected(h.error());
                    std::uint32_t cp = *h;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!lit("\\u")) return std::unexpected(fail("lone surrogate"));
                        auto l = hex4();
                        if (!l) return std::unexpected(l.error());
                        if (*l < 0xDC00 || *l > 0xDFFF) return std::unexpected(fail("lone surrogate"));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*l - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return std::unexpected(fail("lone surrogate"));
                    }
                    utf8(out, cp);
                    break;
                }
                default: return std::unexpected(fail("invalid escape"));
            }
        }
    }
    // Checks the JSON number grammar by hand before converting. A leading zero takes no more
    // digits, so in "01" the 1 is left over for the caller to refuse, and a dot or exponent needs
    // at least one digit after it. value calls this only when a byte is present, so s[i] is in
    // range.
    std::expected<json::Value, std::string> num() {
        std::size_t start = i;
        bool neg = false, frac = false;
        if (s[i] == '-') { neg = true; ++i; }
        if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return std::unexpected(fail("invalid number"));
        if (s[i] == '0') ++i;
        else while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i < s.size() && s[i] == '.') {
            frac = true; ++i;
            if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return std::unexpected(fail("invalid number"));
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            frac = true; ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return std::unexpected(fail("invalid number"));
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        std::string text(s.substr(start, i - start));
        // A number with no fraction or exponent keeps an exact type: a leading minus gives a
        // signed value (-5), otherwise an unsigned one (5). When the conversion sets errno, as for
        // 18446744073709551616, the text falls through to strtod and becomes a double. "1e2" goes
        // straight to strtod and gives 100.0.
        if (!frac) {
            // errno is cleared first, since the conversions set it only on a range error.
            errno = 0;
            if (neg) {
                long long v = std::strtoll(text.c_str(), nullptr, 10);
                if (errno == 0) return json::Value(v);
            } else {
                unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
                if (errno == 0) return json::Value(v);
            }
        }
        return json::Value(std::strtod(text.c_str(), nullptr));
    }
    std::expected<json::Value, std::string> value(int depth) {
        ws();
        if (i >= s.size()) return std::unexpected(fail("unexpected end"));
        char c = s[i];
        if (c == '{' || c == '[') {
            if (depth >= max_depth) return std::unexpected(fail("nesting too deep"));
            ++i;
            if (c == '[') {
                json::Array a;
                ws();
                if (i < s.size() && s[i] == ']') { ++i; return json::Value(std::move(a)); }
                while (true) {
                    auto v = value(depth + 1);
                    if (!v) return v;
                    a.push_back(std::move(*v));
                    ws();
                    if (i < s.size() && s[i] == ',') { ++i; continue; }
                    if (i < s.size() && s[i] == ']') { ++i; return json::Value(std::move(a)); }
                    return std::unexpected(fail("expected , or ]"));
                }
            }
            json::Object o;
            ws();
            if (i < s.size() && s[i] == '}') { ++i; return json::Value(std::move(o)); }
            while (true) {
                ws();
                if (i >= s.size() || s[i] != '"') return std::unexpected(fail("expected key"));
                auto k = str();
                if (!k) return std::unexpected(k.error());
                ws();
                if (i >= s.size() || s[i] != ':') return std::unexpected(fail("expected :"));
                ++i;
                auto v = value(depth + 1);
                if (!v) return v;
                // When a key is already present, emplace reports no insertion and the whole text
                // is refused, so neither value wins.
                if (!o.emplace(std::move(*k), std::move(*v)).second) return std::unexpected(fail("duplicate key"));
                ws();
                if (i < s.size() && s[i] == ',') { ++i; continue; }
                if (i < s.size() && s[i] == '}') { ++i; return json::Value(std::move(o)); }
                return std::unexpected(fail("expected , or }"));
            }
        }
        if (c == '"') {
            auto t = str();
            if (!t) return std::unexpected(t.error());
            return json::Value(std::move(*t));
        }
        // A byte that starts none of the known tokens ends up in num, which reports it as an
        // invalid number.
        if (lit("true")) return json::Value(true);
        if (lit("false")) return json::Value(false);
        if (lit("null")) return json::Value(nullptr);
        return num();
    }
};

void write_str(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

// Writes compact JSON with no whitespace. Arrays and objects recurse, and object members come out
// in the order the object iterates them.
void write_value(std::string& out, const json::Value& v) {
    if (v.is_null()) out += "null";
    else if (v.is_bool()) out += v.as_bool() ? "true" : "false";
    else if (v.is_u64()) out += std::to_string(v.as_u64());
    else if (v.is_i64()) out += std::to_string(v.as_i64());
    else if (v.is_f64()) {
        double d = v.as_f64();
        // NaN and the infinities have no JSON form, so they are written as null.
        if (!std::isfinite(d)) { out += "null"; return; }
        char buf[32];
        // %.17g keeps enough digits for the double to read back as the same value. A whole value
        // such as 2.0 is written as 2, so read_json returns it as an integer.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out += buf;
    } else if (v.is_string()) write_str(out, v.as_string());
    else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (auto& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            write_value(out, e);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (auto& [k, e] : v.as_object()) {
            if (!first) out += ',';
            first = false;
            write_str(out, k);
            out += ':';
            write_value(out, e);
        }
        out += '}';
    }
}

}  // namespace

// Reads exactly one value. Whitespace after it is skipped, and any other byte left over fails with
// its offset: "1 2" fails at offset 2.
std::expected<json::Value, std::string> read_json(std::string_view text) {
    Reader r{text};
    auto v = r.value(0);
    if (!v) return v;
    r.ws();
    if (r.i != text.size()) return std::unexpected(r.fail("trailing characters"));
    return v;
}

// Serialises v into a fresh string through write_value.
std::string write_json(const json::Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace shell
