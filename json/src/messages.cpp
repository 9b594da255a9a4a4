// The texts of the reading errors: how a found value is named, the invalid-type, invalid-value and record-level
// messages, and the position that ends every error.
#include "messages.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace json {

bool needs_debug_escape(std::uint32_t cp);  // debug_escape.cpp

namespace {

template <class Int>
std::string to_dec(Int v) {
    // A 64-bit integer needs at most 20 characters with its sign, so 24 bytes always hold the
    // result of to_chars.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// For example, mismatch("invalid type", "null", "u64") gives "invalid type: null, expected u64".
std::string mismatch(std::string_view kind, std::string_view found, std::string_view expected) {
    std::string m(kind);
    m += ": ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}

}  // namespace

std::string describe_f64(double d) {
    // Only NaN compares unequal to itself.
    if (d != d) return "NaN";
    if (d == std::numeric_limits<double>::infinity()) return "inf";
    if (d == -std::numeric_limits<double>::infinity()) return "-inf";
    // Shortest digits that read back, laid out without an exponent.
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back, with a single
    // exponent that the lines below re-lay into plain decimal.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    // The sign is split off first, so that -0.0 still comes out as "-0" on the zero path below.
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    // from_chars rejects a leading '+', so it is stepped over; a '-' is kept and parsed.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    if (digits == "0") return out + "0";
    // For 12.5, "1.25e+01" gives the digits "125" and exp 1, so point is 2 and the result is
    // "12.5".
    int point = exp + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    // For 0.0015, "1.5e-03" gives point -2, so the result is "0." followed by two zeros and "15".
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

// The lead byte alone sets the sequence length, and each following byte adds its low six bits. For
// example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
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
        // A sequence cut off by the end of the view reads only the bytes that remain.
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
                    // The original bytes of the sequence are copied rather than re-encoded from
                    // cp.
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

namespace msg {

std::string boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
// The signed overload keeps the minus sign of a negative value that a conversion to unsigned would
// lose.
std::string integer(std::uint64_t v) { return "integer `" + to_dec(v) + "`"; }
std::string integer(std::int64_t v) { return "integer `" + to_dec(v) + "`"; }
std::string floating(double d) { return "floating point `" + describe_f64(d) + "`"; }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return mismatch("invalid type", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return mismatch("invalid value", found, expected);
}

std::string at(std::string_view message, std::size_t line, std::size_t column) {
    std::string m(message);
    m += " at line ";
    m += to_dec(line);
    m += " column ";
    m += to_dec(column);
    return m;
}

}  // namespace msg

namespace detail {

namespace {
std::string quoted(std::string_view head, std::string_view key) {
    std::string m(head);
    m += " `";
    m += key;
    m += "`";
    return m;
}
}  // namespace

std::string duplicate_field_message(std::string_view key) { return quoted("duplicate field", key); }
std::string missing_field_message(std::string_view key) { return quoted("missing field", key); }

// For example, length_message(1, "Point", 2) gives "invalid length 1, expected struct Point with 2
// elements".
std::string length_message(std::size_t index, std::string_view name, std::size_t count) {
    std::string m = "invalid length ";
    m += to_dec(index);
    m += ", expected struct ";
    m += name;
    m += " with ";
    m += to_dec(count);
    m += " elements";
    return m;
}

}  // namespace detail

}  // namespace json
