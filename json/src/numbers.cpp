// Numbers: the grammar of a JSON number, the split into unsigned, signed and floating-point values that the
// engine's reader makes, the correctly rounded conversion of a float, and the typed number fields.
#include "json/reader.hpp"

#include "messages.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace json {

namespace {
inline bool digit_at(std::string_view t, std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; }
inline bool u64_overflows(std::uint64_t a, std::uint64_t digit) {
    constexpr std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    return a >= m / 10 && (a > m / 10 || digit > m % 10);
}

// The digits of a fraction, most of them in a float that a writer put out, go eight at a time while the significand
// stays far from overflowing: the same significand as digit by digit, with one test and a few multiplications for
// the eight. (Integers are mostly short: the test would cost more than it saves.)
constexpr std::uint64_t kEightFree = 100'000'000'000;  // below this, sig * 10^8 + eight digits fits
inline bool eight_digits(std::string_view t, std::size_t i, std::uint64_t& value) {
    if (i + 8 > t.size()) return false;
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    // Every byte from '0' to '9': its high nibble is 3, and adding 6 leaves it 3.
    if ((((w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4))) !=
        0x3333333333333333u)
        return false;
    if constexpr (std::endian::native != std::endian::little) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < 8; ++k) v = v * 10 + static_cast<std::uint64_t>(t[i + k] - '0');
        value = v;
        return true;
    }
    w -= 0x3030303030303030u;
    w = w * 10 + (w >> 8);  // pairs of digits in every other byte
    w = (((w & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    value = w;
    return true;
}
}  // namespace

// After an optional minus sign.
bool Reader::parse_integer(bool positive, Number& out) {
    num_start_ = positive ? pos_ : pos_ - 1;
    if (pos_ >= text_.size()) return fail(msg::eof_value);
    char c = text_[pos_++];
    if (c == '0') {
        if (digit_at(text_, pos_)) return fail_peek(msg::invalid_number);
        return parse_number(positive, 0, out);
    }
    if (c < '1' || c > '9') return fail(msg::invalid_number);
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
    const std::size_t first_digit = pos_;
    for (std::uint64_t eight; sig < kEightFree && eight_digits(text_, pos_, eight); pos_ += 8) {
        sig = sig * 100'000'000 + eight;
        exponent -= 8;
    }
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
    // A point needs a digit after it, whatever came before it (an integer too long for the significand has
    // already moved the exponent).
    if (pos_ == first_digit) {
        if (pos_ < text_.size()) return fail_peek(msg::invalid_number);
        return fail_peek(msg::eof_value);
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
    if (pos_ >= text_.size()) return fail(msg::eof_value);
    char first = text_[pos_++];
    if (first < '0' || first > '9') return fail(msg::invalid_number);
    std::int32_t exp = first - '0';
    while (digit_at(text_, pos_)) {
        std::int32_t d = text_[pos_] - '0';
        ++pos_;
        constexpr std::int32_t m = std::numeric_limits<std::int32_t>::max();
        if (exp >= m / 10 && (exp > m / 10 || d > m % 10)) {
            // An exponent beyond 32 bits: zero, or out of range for a non-zero number made larger.
            if (sig != 0 && positive_exp) return fail(msg::number_out_of_range);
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
        if (sig != 0 && static_cast<std::int64_t>(digits) + exponent > 0) return fail(msg::number_out_of_range);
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
    if (c < 0) return fail_peek(msg::eof_value);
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
        if (digit_at(text_, pos_)) return fail_peek(msg::invalid_number);
    } else if (c >= '1' && c <= '9') {
        while (digit_at(text_, pos_)) ++pos_;
    } else {
        return fail(msg::invalid_number);
    }
    if (peek() == '.') {
        ++pos_;
        bool any = false;
        while (digit_at(text_, pos_)) ++pos_, any = true;
        if (!any) return fail_peek(msg::invalid_number);
    }
    int e = peek();
    if (e == 'e' || e == 'E') {
        ++pos_;
        int s = peek();
        if (s == '+' || s == '-') ++pos_;
        if (!digit_at(text_, pos_)) {
            if (pos_ < text_.size()) ++pos_;
            return fail(msg::invalid_number);
        }
        while (digit_at(text_, pos_)) ++pos_;
    }
    return true;
}

bool Reader::read_u64(std::uint64_t& out) {
    Number n{};
    if (!read_number(n, msg::u64)) return false;
    if (n.kind == Number::u64) {
        out = n.u;
        return true;
    }
    if (n.kind == Number::i64) return fail(msg::invalid_value(msg::integer(n.i), msg::u64));
    return fail(msg::invalid_type(msg::floating(n.d), msg::u64));
}

bool Reader::read_u32(std::uint32_t& out) {
    Number n{};
    if (!read_number(n, msg::u32)) return false;
    if (n.kind == Number::u64) {
        if (n.u > std::numeric_limits<std::uint32_t>::max())
            return fail(msg::invalid_value(msg::integer(n.u), msg::u32));
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (n.kind == Number::i64) return fail(msg::invalid_value(msg::integer(n.i), msg::u32));
    return fail(msg::invalid_type(msg::floating(n.d), msg::u32));
}

bool Reader::read_f64(double& out) {
    Number n{};
    if (!read_number(n, msg::f64)) return false;
    out = n.kind == Number::u64 ? static_cast<double>(n.u) : n.kind == Number::i64 ? static_cast<double>(n.i) : n.d;
    return true;
}


}  // namespace json
