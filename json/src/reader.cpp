// The one-pass reader: scalars, strings, numbers, containers, skipping and the general value, with the error
// texts and positions of the reader the engine's records are defined by.
#include "json/reader.hpp"

#include "scan.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace json {

bool needs_debug_escape(std::uint32_t cp);  // debug_escape.cpp
using detail::valid_utf8;

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the character as UTF-8 at `out`; returns the number of bytes (at most four).
std::size_t encode_utf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::string to_dec(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string to_dec(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string describe(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

}  // namespace

std::string describe_f64(double d) {
    if (d != d) return "NaN";
    if (d == std::numeric_limits<double>::infinity()) return "inf";
    if (d == -std::numeric_limits<double>::infinity()) return "-inf";
    // Shortest digits that read back, laid out without an exponent.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    if (digits == "0") return out + "0";
    int point = exp + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::uint32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c, len = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F, len = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F, len = 3;
        } else {
            cp = c & 0x07, len = 4;
        }
        len = std::min(len, n - i);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        switch (cp) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (needs_debug_escape(cp)) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += "}";
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

#if defined(__cpp_lib_expected)
std::expected<Value, std::string> parse_value(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.read_value(v) || !r.finish()) return std::unexpected(r.take_error());
    return v;
}
#endif

// ---- basics

int Reader::peek_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++pos_;
        } else {
            return static_cast<unsigned char>(c);
        }
    }
    return -1;
}

bool Reader::fail_at(std::size_t pos, std::string_view message) {
    if (!error_.empty()) return false;
    pos = std::min(pos, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_.assign(message);
    error_ += " at line ";
    error_ += to_dec(static_cast<std::uint64_t>(line));
    error_ += " column ";
    error_ += to_dec(static_cast<std::uint64_t>(pos - line_start));
    return false;
}

// The engine's reader reports errors found on a peeked byte as if that byte had been read.
bool Reader::fail_peek(std::string_view message) { return fail_at(std::min(text_.size(), pos_ + 1), message); }

bool Reader::enter() {
    if (--depth_ == 0) return fail_peek("recursion limit exceeded");
    ++pos_;
    return true;
}

bool Reader::ident(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        if (text_[pos_++] != want) return fail("expected ident");
    }
    return true;
}

bool Reader::invalid(std::string_view kind, std::string_view found, std::string_view expected) {
    std::string m(kind);
    m += ": ";
    m += found;
    m += ", expected ";
    m += expected;
    return fail(m);
}

// The value found where another kind was expected: read far enough to name it, then fail after it. Arrays and
// objects are named from their first byte.
bool Reader::invalid_type_here(std::string_view expected) {
    int c = peek();
    switch (c) {
        case 'n':
            ++pos_;
            if (!ident("ull")) return false;
            return invalid("invalid type", "null", expected);
        case 't':
            ++pos_;
            if (!ident("rue")) return false;
            return invalid("invalid type", describe(true), expected);
        case 'f':
            ++pos_;
            if (!ident("alse")) return false;
            return invalid("invalid type", describe(false), expected);
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = c != '-';
            if (!positive) ++pos_;
            Number n{};
            if (!parse_integer(positive, n)) return false;
            if (n.kind == Number::u64) return invalid("invalid type", "integer `" + to_dec(n.u) + "`", expected);
            if (n.kind == Number::i64) return invalid("invalid type", "integer `" + to_dec(n.i) + "`", expected);
            return invalid("invalid type", "floating point `" + describe_f64(n.d) + "`", expected);
        }
        case '"': {
            ++pos_;
            if (!parse_str(key_)) return false;
            return invalid("invalid type", describe_string(key_), expected);
        }
        case '[': return invalid("invalid type", "sequence", expected);
        case '{': return invalid("invalid type", "map", expected);
        default: return fail_peek("expected value");
    }
}

bool Reader::finish() {
    if (!error_.empty()) return false;
    if (peek_ws() >= 0) return fail_peek("trailing characters");
    return true;
}

// ---- strings

bool Reader::decode_hex(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return fail("EOF while parsing a string");
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(static_cast<unsigned char>(text_[pos_++]));
        if (v < 0) return fail("invalid escape");
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    out = n;
    return true;
}

// After the backslash. Writes the character at `out` (room for four bytes) and adds its length to `len`.
bool Reader::parse_escape(char* out, std::size_t& len) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_++];
    char plain;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': plain = 0; break;
        default: return fail("invalid escape");
    }
    if (c != 'u') {
        *out = plain;
        ++len;
        return true;
    }
    std::uint32_t n1;
    if (!decode_hex(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        len += encode_utf8(out, n1);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char want : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        if (text_[pos_++] != want) return fail("unexpected end of hex escape");
    }
    std::uint32_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
    len += encode_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// After the opening quote; replaces `out` with the text, escapes resolved. A text without escapes is copied
// once; one with escapes is put together in a buffer that the reader keeps for the next one.
// Invalid UTF-8 is reported only at the closing quote, as the engine's reader checks the finished text; an
// escape error before it comes first. Checking the decoded text is the same as checking the raw runs: runs end
// at ASCII bytes, and escapes only ever add whole characters.
bool Reader::parse_str(std::string& out) {
    const char* s = text_.data();
    std::size_t n = text_.size();
    std::size_t start = pos_;
    bool high = false;  // a byte above ASCII passed, in any raw run so far
    std::size_t i = detail::scan_plain(s, start, n, high);
    if (i < n && s[i] == '"') {
        pos_ = i + 1;
        if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(s + start), i - start))
            return fail("invalid unicode code point");
        out.assign(s + start, i - start);
        return true;
    }
    std::size_t len = 0;
    for (;;) {
        // A run plus one escape never grows: the decoded text is at most as long as the raw one, plus four.
        std::size_t run = i - start;
        if (len + run + 4 > buf_.size()) buf_.resize(std::max(buf_.size() * 2, len + run + 64));
        std::memcpy(buf_.data() + len, s + start, run);
        len += run;
        pos_ = i;
        if (i == n) return fail("EOF while parsing a string");
        char c = s[i];
        ++pos_;
        if (c == '"') {
            // Checking the decoded text once is the same as checking each raw run: see above.
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(buf_.data()), len))
                return fail("invalid unicode code point");
            out.assign(buf_.data(), len);
            return true;
        }
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (!parse_escape(buf_.data() + len, len)) return false;
        start = pos_;
        i = detail::scan_plain(s, start, n, high);
    }
}

// Skipped strings keep the engine reader's leniency: escapes are checked for shape only.
bool Reader::ignore_str() {
    const char* s = text_.data();
    std::size_t n = text_.size();
    bool high = false;  // skipped text is not checked for UTF-8
    for (;;) {
        std::size_t i = detail::scan_plain(s, pos_, n, high);
        pos_ = i;
        if (i == n) return fail("EOF while parsing a string");
        char c = s[i];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= n) return fail("EOF while parsing a string");
        switch (s[pos_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                std::uint32_t ignored;
                if (!decode_hex(ignored)) return false;
                break;
            }
            default: return fail("invalid escape");
        }
    }
}

// ---- numbers

namespace {
inline bool digit_at(std::string_view t, std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; }
inline bool u64_overflows(std::uint64_t a, std::uint64_t digit) {
    constexpr std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    return a >= m / 10 && (a > m / 10 || digit > m % 10);
}
}  // namespace

// After an optional minus sign.
bool Reader::parse_integer(bool positive, Number& out) {
    num_start_ = positive ? pos_ : pos_ - 1;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    char c = text_[pos_++];
    if (c == '0') {
        if (digit_at(text_, pos_)) return fail_peek("invalid number");
        return parse_number(positive, 0, out);
    }
    if (c < '1' || c > '9') return fail("invalid number");
    std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
    while (digit_at(text_, pos_)) {
        auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
        if (u64_overflows(sig, d)) {
            out.kind = Number::f64;
            return parse_long_integer(positive, sig, out.d);
        }
        ++pos_;
        sig = sig * 10 + d;
    }
    return parse_number(positive, sig, out);
}

bool Reader::parse_number(bool positive, std::uint64_t sig, Number& out) {
    int c = peek();
    if (c == '.') {
        out.kind = Number::f64;
        return parse_decimal(positive, sig, 0, out.d);
    }
    if (c == 'e' || c == 'E') {
        out.kind = Number::f64;
        return parse_exponent(positive, sig, 0, out.d);
    }
    if (positive) {
        out.kind = Number::u64;
        out.u = sig;
        return true;
    }
    // Minus zero and negatives below the signed range become floats.
    auto neg = static_cast<std::int64_t>(0 - sig);
    if (neg >= 0) {
        out.kind = Number::f64;
        out.d = -static_cast<double>(sig);
    } else {
        out.kind = Number::i64;
        out.i = neg;
    }
    return true;
}

bool Reader::parse_long_integer(bool positive, std::uint64_t sig, double& out) {
    std::int32_t exponent = 0;
    for (;;) {
        int c = peek();
        if (c >= '0' && c <= '9') {
            ++pos_;
            // Only a text of more than two gigabytes of digits could overflow this; the runner's output cap
            // keeps far below.
            if (exponent < std::numeric_limits<std::int32_t>::max()) ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, sig, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, sig, exponent, out);
        } else {
            return f64_from_parts(positive, sig, exponent, out);
        }
    }
}

bool Reader::parse_decimal(bool positive, std::uint64_t sig, std::int32_t exponent, double& out) {
    ++pos_;  // the point
    while (digit_at(text_, pos_)) {
        auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
        if (u64_overflows(sig, d)) {
            // Further digits cannot change the significand; skip them.
            while (digit_at(text_, pos_)) ++pos_;
            int c = peek();
            if (c == 'e' || c == 'E') return parse_exponent(positive, sig, exponent, out);
            return f64_from_parts(positive, sig, exponent, out);
        }
        ++pos_;
        sig = sig * 10 + d;
        --exponent;
    }
    if (exponent == 0) {
        if (pos_ < text_.size()) return fail_peek("invalid number");
        return fail_peek("EOF while parsing a value");
    }
    int c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, sig, exponent, out);
    return f64_from_parts(positive, sig, exponent, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t sig, std::int32_t starting, double& out) {
    ++pos_;  // the e
    bool positive_exp = true;
    int c = peek();
    if (c == '+') {
        ++pos_;
    } else if (c == '-') {
        ++pos_;
        positive_exp = false;
    }
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    char first = text_[pos_++];
    if (first < '0' || first > '9') return fail("invalid number");
    std::int32_t exp = first - '0';
    while (digit_at(text_, pos_)) {
        std::int32_t d = text_[pos_] - '0';
        ++pos_;
        constexpr std::int32_t m = std::numeric_limits<std::int32_t>::max();
        if (exp >= m / 10 && (exp > m / 10 || d > m % 10)) {
            // An exponent beyond 32 bits: zero, or out of range for a non-zero number made larger.
            if (sig != 0 && positive_exp) return fail("number out of range");
            while (digit_at(text_, pos_)) ++pos_;
            out = positive ? 0.0 : -0.0;
            return true;
        }
        exp = exp * 10 + d;
    }
    std::int64_t final_exp = positive_exp ? static_cast<std::int64_t>(starting) + exp
                                          : static_cast<std::int64_t>(starting) - exp;
    final_exp = std::clamp<std::int64_t>(final_exp, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max());
    return f64_from_parts(positive, sig, static_cast<std::int32_t>(final_exp), out);
}

// The syntax and the integer/float split above are the engine reader's; the value itself is the correctly
// rounded double of the number's text, so that every float the writer puts out reads back to the same bits.
bool Reader::f64_from_parts(bool positive, std::uint64_t sig, std::int32_t exponent, double& out) {
    // A significand of at most 53 bits was read without dropping a digit (digits are dropped only past 1.8e19),
    // and the powers of ten up to 1e22 are doubles exactly: one multiplication or division of two exact values
    // is then correctly rounded, as the full conversion below would round it.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (sig <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        double d = static_cast<double>(sig);
        d = exponent < 0 ? d / kPow10[-exponent] : d * kPow10[exponent];
        out = positive ? d : -d;
        return true;
    }
    const char* first = text_.data() + num_start_;
    const char* last = text_.data() + pos_;
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && std::isinf(d))) {
        // Too large, or so small that it is zero: tell them apart by the decimal magnitude.
        int digits = 0;
        for (std::uint64_t s = sig; s != 0; s /= 10) ++digits;
        if (sig != 0 && static_cast<std::int64_t>(digits) + exponent > 0) return fail("number out of range");
        d = 0;
    } else if (r.ec != std::errc()) {
        d = 0;  // cannot happen: the syntax was checked above
    }
    out = positive ? std::fabs(d) : -std::fabs(d);
    return true;
}

// A number where a number field is expected; anything else fails with the invalid-type error.
bool Reader::read_number(Number& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == '-') {
        ++pos_;
        return parse_integer(false, out);
    }
    if (c >= '0' && c <= '9') return parse_integer(true, out);
    return invalid_type_here(expected);
}

bool Reader::ignore_number() {
    // The sign, if any, is already read.
    char c = pos_ < text_.size() ? text_[pos_++] : '\0';
    if (c == '0') {
        if (digit_at(text_, pos_)) return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (digit_at(text_, pos_)) ++pos_;
    } else {
        return fail("invalid number");
    }
    if (peek() == '.') {
        ++pos_;
        bool any = false;
        while (digit_at(text_, pos_)) ++pos_, any = true;
        if (!any) return fail_peek("invalid number");
    }
    int e = peek();
    if (e == 'e' || e == 'E') {
        ++pos_;
        int s = peek();
        if (s == '+' || s == '-') ++pos_;
        if (!digit_at(text_, pos_)) {
            if (pos_ < text_.size()) ++pos_;
            return fail("invalid number");
        }
        while (digit_at(text_, pos_)) ++pos_;
    }
    return true;
}

// ---- typed scalars

bool Reader::read_string(std::string& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == '"') {
        ++pos_;
        return parse_str(out);
    }
    return invalid_type_here("a string");
}

bool Reader::read_bool(bool& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == 't') {
        ++pos_;
        out = true;
        return ident("rue");
    }
    if (c == 'f') {
        ++pos_;
        out = false;
        return ident("alse");
    }
    return invalid_type_here("a boolean");
}

bool Reader::read_u64(std::uint64_t& out) {
    Number n{};
    if (!read_number(n, "u64")) return false;
    if (n.kind == Number::u64) {
        out = n.u;
        return true;
    }
    if (n.kind == Number::i64) return invalid("invalid value", "integer `" + to_dec(n.i) + "`", "u64");
    return invalid("invalid type", "floating point `" + describe_f64(n.d) + "`", "u64");
}

bool Reader::read_u32(std::uint32_t& out) {
    Number n{};
    if (!read_number(n, "u32")) return false;
    if (n.kind == Number::u64) {
        if (n.u > std::numeric_limits<std::uint32_t>::max())
            return invalid("invalid value", "integer `" + to_dec(n.u) + "`", "u32");
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (n.kind == Number::i64) return invalid("invalid value", "integer `" + to_dec(n.i) + "`", "u32");
    return invalid("invalid type", "floating point `" + describe_f64(n.d) + "`", "u32");
}

bool Reader::read_f64(double& out) {
    Number n{};
    if (!read_number(n, "f64")) return false;
    out = n.kind == Number::u64 ? static_cast<double>(n.u) : n.kind == Number::i64 ? static_cast<double>(n.i) : n.d;
    return true;
}

bool Reader::read_null(bool& is_null) {
    is_null = false;
    if (peek_ws() != 'n') return true;
    ++pos_;
    is_null = true;
    return ident("ull");
}

// ---- containers

bool Reader::begin_record(Form& form, bool allow_array, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == '{') {
        form = Form::object;
        return enter();
    }
    if (c == '[' && allow_array) {
        form = Form::array;
        return enter();
    }
    return invalid_type_here(expected);
}

bool Reader::begin_list() {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    if (c == '[') return enter();
    return invalid_type_here("a sequence");
}

bool Reader::next_element(bool& first, bool& more) {
    int c = peek_ws();
    if (c == ']') {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        ++pos_;
        c = peek_ws();
    } else if (c < 0) {
        return fail_peek("EOF while parsing a list");
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `]`");
    }
    if (c == ']') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing a value");
    more = true;
    return true;
}

bool Reader::end_array() {
    ++depth_;
    int c = peek_ws();
    if (c == ']') {
        ++pos_;
        return true;
    }
    if (c == ',') {
        ++pos_;
        return peek_ws() == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
    }
    if (c < 0) return fail_peek("EOF while parsing a list");
    return fail_peek("trailing characters");
}

bool Reader::next_key(bool& first, std::string_view& key, bool& more) {
    int c = peek_ws();
    if (c == '}') {
        more = false;
        return true;
    }
    if (c == ',' && !first) {
        ++pos_;
        c = peek_ws();
    } else if (c < 0) {
        return fail_peek("EOF while parsing an object");
    } else if (first) {
        first = false;
    } else {
        return fail_peek("expected `,` or `}`");
    }
    if (c == '"') {
        ++pos_;
        // A key without escapes (all of the engine's keys) is taken from the text itself.
        const char* s = text_.data();
        bool high = false;
        std::size_t i = detail::scan_plain(s, pos_, text_.size(), high);
        if (i < text_.size() && s[i] == '"' &&
            (!high || valid_utf8(reinterpret_cast<const unsigned char*>(s + pos_), i - pos_))) {
            key = text_.substr(pos_, i - pos_);
            pos_ = i + 1;
        } else {
            if (!parse_str(key_)) return false;
            key = key_;
        }
        more = true;
        return true;
    }
    if (c == '}') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing a value");
    return fail_peek("key must be a string");
}

bool Reader::colon() {
    int c = peek_ws();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("expected `:`");
}

bool Reader::end_object() {
    ++depth_;
    int c = peek_ws();
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (c == ',') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("trailing characters");
}

bool Reader::fail_record(std::string_view message, Form form) {
    // The engine's reader tries to close the container before it places a record-level error.
    int c = peek_ws();
    if (form == Form::object) {
        if (c == '}') ++pos_;
    } else if (c == ']') {
        ++pos_;
    } else if (c == ',') {
        ++pos_;
        peek_ws();
    }
    return fail(message);
}

// ---- general values and skipping

bool Reader::read_value(Value& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            out = nullptr;
            return ident("ull");
        case 't':
            ++pos_;
            out = true;
            return ident("rue");
        case 'f':
            ++pos_;
            out = false;
            return ident("alse");
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = c != '-';
            if (!positive) ++pos_;
            Number n{};
            if (!parse_integer(positive, n)) return false;
            if (n.kind == Number::u64) out = Value(n.u);
            else if (n.kind == Number::i64) out.storage() = n.i;
            else out = Value(n.d);
            return true;
        }
        case '"': {
            ++pos_;
            std::string s;
            if (!parse_str(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!enter()) return false;
            Array a;
            bool first = true, more = false;
            for (;;) {
                if (!next_element(first, more)) return false;
                if (!more) break;
                a.emplace_back();
                if (!read_value(a.back())) return false;
            }
            if (!end_array()) return false;
            out = Value(std::move(a));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            Object o;
            bool first = true, more = false;
            std::string_view key;
            for (;;) {
                if (!next_key(first, key, more)) return false;
                if (!more) break;
                std::string k(key);
                if (!colon()) return false;
                Value v;
                if (!read_value(v)) return false;
                o.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps its last value
            }
            if (!end_object()) return false;
            out = Value(std::move(o));
            return true;
        }
        default: return fail_peek("expected value");
    }
}

// An explicit stack of open brackets instead of recursion, so that no depth of nesting can exhaust the stack.
bool Reader::skip_value() {
    skip_stack_.clear();
    for (;;) {
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1: return fail_peek("EOF while parsing a value");
            case 'n': ++pos_; if (!ident("ull")) return false; break;
            case 't': ++pos_; if (!ident("rue")) return false; break;
            case 'f': ++pos_; if (!ident("alse")) return false; break;
            case '-': ++pos_; if (!ignore_number()) return false; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                if (!ignore_number()) return false;
                break;
            case '"': ++pos_; if (!ignore_str()) return false; break;
            case '[': case '{': ++pos_; opened = true; break;
            default: return fail_peek("expected value");
        }
        char frame;
        bool accept_comma;
        if (opened) {
            frame = static_cast<char>(c);
            accept_comma = false;
        } else {
            if (skip_stack_.empty()) return true;
            frame = skip_stack_.back();
            skip_stack_.pop_back();
            accept_comma = true;
        }
        // Close every container that ends here, then expect the next element or member.
        for (;;) {
            int d = peek_ws();
            if (d == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++pos_;
                if (skip_stack_.empty()) return true;
                frame = skip_stack_.back();
                skip_stack_.pop_back();
                accept_comma = true;
                continue;
            }
            if (d < 0) return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        if (frame == '{') {
            int d = peek_ws();
            if (d < 0) return fail_peek("EOF while parsing an object");
            if (d != '"') return fail_peek("key must be a string");
            ++pos_;
            if (!ignore_str()) return false;
            d = peek_ws();
            if (d < 0) return fail_peek("EOF while parsing an object");
            if (d != ':') return fail_peek("expected `:`");
            ++pos_;
        }
        skip_stack_.push_back(frame);
    }
}

}  // namespace json
