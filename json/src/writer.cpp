// The compact writer: string escapes, integers, the shortest float form and general values.
#include "json/writer.hpp"

#include "scan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>

namespace json {

namespace {

// The escape of each byte that needs one, padded to eight bytes so that it is stored in one go whatever its
// length (no branch on which kind it is): b t n f r and the quote and the backslash after a backslash, \u00xx for
// the other characters below U+0020. `len` is 0 for a byte written as itself.
struct Escape {
    char text[7];
    unsigned char len;
};
constexpr auto kEscape = [] {
    std::array<Escape, 256> t{};
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) t[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0}, 6};
    for (auto [c, letter] : {std::pair{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}, {'"', '"'},
                             {'\\', '\\'}})
        t[static_cast<unsigned char>(c)] = {{'\\', letter, 0, 0, 0, 0, 0}, 2};
    return t;
}();

// Writes the escape of `c` (a byte that kEscape marks) at `o`, which has room for eight bytes; returns its end.
char* put_escape(char* o, unsigned char c) {
    std::memcpy(o, &kEscape[c], sizeof(Escape));
    return o + kEscape[c].len;
}

// Copies [q, e) to `o`, escaping as it goes; `o` has room for six bytes for each one of the input and sixteen
// more, for the padding of an escape and for the last run, which is stored as one block. Runs of plain characters
// are copied as they are scanned (sixteen bytes at a time where the machine allows).
char* put_escaped(char* o, const char* q, const char* e) {
    const auto n = static_cast<std::size_t>(e - q);
    bool high = false;  // the writer takes non-ASCII bytes as they are
    std::size_t i = 0;
    for (;;) {
        std::size_t stop = detail::copy_plain<true>(q, i, n, o, high);
        o += stop - i;
        if (stop == n) return o;
        o = put_escape(o, static_cast<unsigned char>(q[stop]));
        i = stop + 1;
    }
}

}  // namespace

char* put_string(char* o, std::string_view s) {
    *o++ = '"';
    o = put_escaped(o, s.data(), s.data() + s.size());
    *o++ = '"';
    return o;
}

void write_string(std::string& out, std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The text goes in chunks, each given room for its worst case (every byte a six-byte escape, the spare room
    // that put_escaped asks for, the quotes) so that the copy needs no check of room; the string keeps its length
    // right after each chunk.
    constexpr std::size_t chunk = kTextPart;
    std::size_t i = 0;
    do {
        std::size_t take = std::min(n - i, chunk);
        bool open = i == 0, close = i + take == n;
        std::size_t old = out.size();
        out.resize_and_overwrite(old + 6 * take + 18, [&](char* buf, std::size_t) {
            char* o = buf + old;
            if (open) *o++ = '"';
            o = put_escaped(o, p + i, p + i + take);
            if (close) *o++ = '"';
            return static_cast<std::size_t>(o - buf);
        });
        i += take;
    } while (i < n);
#else
    out.push_back('"');
    char esc[sizeof(Escape)];
    std::size_t start = 0;
    bool high = false;
    for (std::size_t i = detail::scan_plain(p, 0, n, high); i < n; i = detail::scan_plain(p, i + 1, n, high)) {
        out.append(p + start, i - start);
        out.append(esc, static_cast<std::size_t>(put_escape(esc, static_cast<unsigned char>(p[i])) - esc));
        start = i + 1;
    }
    out.append(p + start, n - start);
    out.push_back('"');
#endif
}

char* put_u64(char* o, std::uint64_t v) { return std::to_chars(o, o + kNumberRoom, v).ptr; }

char* put_i64(char* o, std::int64_t v) { return std::to_chars(o, o + kNumberRoom, v).ptr; }

char* put_f64(char* o, double d) {
    if (!std::isfinite(d)) {
        std::memcpy(o, "null", 4);
        return o + 4;
    }
    // to_chars gives the shortest round-trip digits; lay them out as the engine's writer does: plain decimals
    // for magnitudes from 1e-5 up to below 1e16, an exponent outside that. The pieces are copied in blocks of
    // fixed size, which need no call, and the output moves on by their lengths; so `o` needs room for more than
    // the longest text (24 bytes: a sign, "0.", four zeros and 17 digits).
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    const char* p = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // "D.DDDe+XX" or "De-XXX": the exponent has two or three digits.
    const char* e = end[-4] == 'e' ? end - 4 : end - 5;
    int exp = (e[2] - '0') * 10 + (e[3] - '0');
    if (e + 5 == end) exp = exp * 10 + (e[4] - '0');
    if (e[1] == '-') exp = -exp;
    int len = p[1] == '.' ? static_cast<int>(e - p) - 1 : 1;
    char digits[40];  // the digits, then zeros
    digits[0] = p[0];
    std::memcpy(digits + 1, p + 2, 16);
    std::memset(digits + len, '0', 16);
    int kk = exp + 1;  // 10^(kk-1) <= |d| < 10^kk
    if (len == 1 && digits[0] == '0') {
        std::memcpy(o, "0.0", 3);
        o += 3;
    } else if (kk >= len && kk <= 16) {
        std::memcpy(o, digits, 16);
        o += kk;
        std::memcpy(o, ".0", 2);
        o += 2;
    } else if (kk > 0 && kk <= 16) {
        std::memcpy(o, digits, 16);
        o += kk;
        *o++ = '.';
        std::memcpy(o, digits + kk, 16);
        o += len - kk;
    } else if (kk > -5 && kk <= 0) {
        std::memcpy(o, "0.0000", 6);
        o += 2 - kk;
        std::memcpy(o, digits, 17);
        o += len;
    } else {
        *o = digits[0];
        if (len > 1) {
            o[1] = '.';
            std::memcpy(o + 2, digits + 1, 16);
            o += len + 1;
        } else {
            o += 1;
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 4, kk - 1).ptr;  // -324 to 308
    }
    return o;
}

void write_u64(std::string& out, std::uint64_t v) {
    char buf[kNumberRoom];
    out.append(buf, put_u64(buf, v));
}

void write_i64(std::string& out, std::int64_t v) {
    char buf[kNumberRoom];
    out.append(buf, put_i64(buf, v));
}

void write_f64(std::string& out, double d) {
    char buf[kNumberRoom];
    out.append(buf, put_f64(buf, d));
}

void write_value(std::string& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                write_u64(out, x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                write_i64(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
                write_f64(out, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                write_string(out, x);
            } else if constexpr (std::is_same_v<T, Array>) {
                out.push_back('[');
                bool first = true;
                for (const auto& e : x) {
                    if (!first) out.push_back(',');
                    first = false;
                    write_value(out, e);
                }
                out.push_back(']');
            } else {
                out.push_back('{');
                bool first = true;
                for (const auto& [k, e] : x) {
                    if (!first) out.push_back(',');
                    first = false;
                    write_string(out, k);
                    out.push_back(':');
                    write_value(out, e);
                }
                out.push_back('}');
            }
        },
        v.storage());
}

std::string write(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace json
