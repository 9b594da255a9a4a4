// The one-pass reader's grammar: whitespace, literals, strings, containers, skipping and the general value, with
// the error positions of the reader the engine's records are defined by. Numbers are in numbers.cpp, the error
// texts in messages.cpp.
#include "json/reader.hpp"

#include "messages.hpp"
#include "scan.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace json {

using base::encode_utf8;
using base::valid_utf8;

namespace {

// The character that a backslash and this letter stand for; 0 for \\u and anything that is no escape.
constexpr auto kShortEscape = [] {
    std::array<char, 256> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['/'] = '/';
    t['b'] = '\b';
    t['f'] = '\f';
    t['n'] = '\n';
    t['r'] = '\r';
    t['t'] = '\t';
    return t;
}();

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace


#if defined(__cpp_lib_expected)
std::expected<Value, std::string> parse_value(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.read_value(v) || !r.finish()) return std::unexpected(r.take_error());
    return v;
}
#endif

// ---- basics

int Reader::skip_ws() {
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
    error_ = msg::at(message, line, pos - line_start);
    return false;
}

// The engine's reader reports errors found on a peeked byte as if that byte had been read.
bool Reader::fail_peek(std::string_view message) { return fail_at(std::min(text_.size(), pos_ + 1), message); }

bool Reader::enter() {
    if (--depth_ == 0) return fail_peek(msg::recursion_limit);
    ++pos_;
    return true;
}

bool Reader::ident(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size()) return fail(msg::eof_value);
        if (text_[pos_++] != want) return fail(msg::expected_ident);
    }
    return true;
}

// The value found where another kind was expected: read far enough to name it, then fail after it. Arrays and
// objects are named from their first byte.
bool Reader::invalid_type_here(std::string_view expected) {
    int c = peek();
    switch (c) {
        case 'n':
            ++pos_;
            if (!ident("ull")) return false;
            return fail(msg::invalid_type(msg::null, expected));
        case 't':
            ++pos_;
            if (!ident("rue")) return false;
            return fail(msg::invalid_type(msg::boolean(true), expected));
        case 'f':
            ++pos_;
            if (!ident("alse")) return false;
            return fail(msg::invalid_type(msg::boolean(false), expected));
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = c != '-';
            if (!positive) ++pos_;
            Number n{};
            if (!parse_integer(positive, n)) return false;
            if (n.kind == Number::u64) return fail(msg::invalid_type(msg::integer(n.u), expected));
            if (n.kind == Number::i64) return fail(msg::invalid_type(msg::integer(n.i), expected));
            return fail(msg::invalid_type(msg::floating(n.d), expected));
        }
        case '"': {
            ++pos_;
            if (!parse_str(key_)) return false;
            return fail(msg::invalid_type(describe_string(key_), expected));
        }
        case '[': return fail(msg::invalid_type(msg::sequence, expected));
        case '{': return fail(msg::invalid_type(msg::map, expected));
        default: return fail_peek(msg::expected_value);
    }
}

bool Reader::finish() {
    if (!error_.empty()) return false;
    if (peek_ws() >= 0) return fail_peek(msg::trailing_characters);
    return true;
}

// ---- strings

bool Reader::decode_hex(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return fail(msg::eof_string);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(static_cast<unsigned char>(text_[pos_++]));
        if (v < 0) return fail(msg::invalid_escape);
        n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    out = n;
    return true;
}

// After the backslash. Writes the character at `out` (room for four bytes) and adds its length to `len`.
bool Reader::parse_escape(char* out, std::size_t& len) {
    if (pos_ >= text_.size()) return fail(msg::eof_string);
    char c = text_[pos_++];
    if (char plain = kShortEscape[static_cast<unsigned char>(c)]) {
        *out = plain;
        ++len;
        return true;
    }
    if (c != 'u') return fail(msg::invalid_escape);
    std::uint32_t n1;
    if (!decode_hex(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(msg::lone_surrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        len += encode_utf8(out, n1);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char want : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail(msg::eof_string);
        if (text_[pos_++] != want) return fail(msg::unexpected_end_of_escape);
    }
    std::uint32_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::lone_surrogate);
    len += encode_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// After the opening quote. Without `dest`, a text without escapes (most keys) stays where it is: `out` views it
// in the input, and one with escapes is put together in the reader's buffer. With `dest`, which has room for the
// rest of the input, the text is put together there, its plain runs copied as they are scanned. `out` views the
// text put together.
// Invalid UTF-8 is reported only at the closing quote, as the engine's reader checks the finished text; an
// escape error before it comes first. Checking the decoded text is the same as checking the raw runs, and so the
// raw text with its escapes, which are ASCII: runs end at ASCII bytes, and escapes only ever add whole
// characters. The raw text is checked, as the copy's stores would hold up the loads of a check of the copy.
bool Reader::scan_str(std::string_view& out, char* dest) {
    // The position and the text put together so far are kept in locals, the member set only on the way out: the
    // compiler must assume that the stores of the copy change the reader's members.
    const char* s = text_.data();
    const std::size_t n = text_.size();
    const std::size_t begin = pos_;
    bool high = false;  // a byte above ASCII passed, in any raw run so far
    char* d = dest;
    std::size_t i = 0, len = 0;
    if (dest) {
        i = detail::copy_plain(s, begin, n, d, high);
        len = i - begin;
    } else {
        i = detail::scan_plain(s, begin, n, high);
        if (i < n && s[i] == '"') {
            pos_ = i + 1;
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(s + begin), i - begin))
                return fail(msg::invalid_code_point);
            out = std::string_view(s + begin, i - begin);
            return true;
        }
        d = buffer_run(0, s + begin, i - begin);
        len = i - begin;
    }
    for (;;) {
        if (i == n) {
            pos_ = n;
            return fail(msg::eof_string);
        }
        char c = s[i];
        if (c == '"') {
            pos_ = i + 1;
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(s + begin), i - begin))
                return fail(msg::invalid_code_point);
            out = std::string_view(d, len);
            return true;
        }
        if (c != '\\') {
            pos_ = i + 1;
            return fail(msg::control_character);
        }
        // The one-letter escapes, most of them in a snippet, without a call.
        std::size_t after;
        if (char plain = i + 1 < n ? kShortEscape[static_cast<unsigned char>(s[i + 1])] : 0) {
            d[len++] = plain;
            after = i + 2;
        } else {
            pos_ = i + 1;
            if (!parse_escape(d + len, len)) return false;
            after = pos_;
        }
        if (dest) {
            i = detail::copy_plain(s, after, n, d + len, high);
        } else {
            i = detail::scan_plain(s, after, n, high);
            d = buffer_run(len, s + after, i - after);
        }
        len += i - after;
    }
}

// Appends a run to the `len` bytes in the buffer, keeping room for an escape after it; returns the buffer.
char* Reader::buffer_run(std::size_t len, const char* run, std::size_t size) {
    // A run plus one escape never grows: the decoded text is at most as long as the raw one, plus four.
    if (len + size + 4 > buf_.size()) buf_.resize(std::max(buf_.size() * 2, len + size + 64));
    std::memcpy(buf_.data() + len, run, size);
    return buf_.data();
}

bool Reader::parse_str(std::string& out) {
    std::string_view t;
    if (!scan_str(t, nullptr)) return false;
    out.assign(t);
    return true;
}

// Skipped strings keep the engine reader's leniency: escapes are checked for shape only.
bool Reader::ignore_str() {
    const char* s = text_.data();
    std::size_t n = text_.size();
    bool high = false;  // skipped text is not checked for UTF-8
    for (;;) {
        std::size_t i = detail::scan_plain(s, pos_, n, high);
        pos_ = i;
        if (i == n) return fail(msg::eof_string);
        char c = s[i];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return fail(msg::control_character);
        ++pos_;
        if (pos_ >= n) return fail(msg::eof_string);
        switch (s[pos_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                std::uint32_t ignored;
                if (!decode_hex(ignored)) return false;
                break;
            }
            default: return fail(msg::invalid_escape);
        }
    }
}

// ---- typed scalars

bool Reader::read_string(std::string& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek(msg::eof_value);
    if (c == '"') {
        ++pos_;
        return parse_str(out);
    }
    return invalid_type_here(msg::a_string);
}

bool Reader::read_text(std::string_view& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek(msg::eof_value);
    if (c != '"') return invalid_type_here(msg::a_string);
    ++pos_;
    if (!texts_) texts_ = std::make_shared_for_overwrite<char[]>(text_.size());
    char* dest = texts_.get() + stored_;
    std::string_view t;
    if (!scan_str(t, dest)) return false;
    stored_ += t.size();
    out = std::string_view(dest, t.size());
    return true;
}

bool Reader::read_bool(bool& out) {
    int c = peek_ws();
    if (c < 0) return fail_peek(msg::eof_value);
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
    return invalid_type_here(msg::a_boolean);
}

// ---- containers

bool Reader::begin_record(Form& form, bool allow_array, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek(msg::eof_value);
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
    if (c < 0) return fail_peek(msg::eof_value);
    if (c == '[') return enter();
    return invalid_type_here(msg::a_sequence);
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
        return fail_peek(msg::eof_list);
    } else if (first) {
        first = false;
    } else {
        return fail_peek(msg::expected_list_comma);
    }
    if (c == ']') return fail_peek(msg::trailing_comma);
    if (c < 0) return fail_peek(msg::eof_value);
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
        return peek_ws() == ']' ? fail_peek(msg::trailing_comma) : fail_peek(msg::trailing_characters);
    }
    if (c < 0) return fail_peek(msg::eof_list);
    return fail_peek(msg::trailing_characters);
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
        return fail_peek(msg::eof_object);
    } else if (first) {
        first = false;
    } else {
        return fail_peek(msg::expected_object_comma);
    }
    if (c == '"') {
        ++pos_;
        // A key without escapes (all of the engine's keys) is taken from the text itself; an ASCII one needs
        // nothing more.
        bool high = false;
        std::size_t i = detail::scan_plain(text_.data(), pos_, text_.size(), high);
        if (i < text_.size() && text_[i] == '"' && !high) {
            key = std::string_view(text_.data() + pos_, i - pos_);
            pos_ = i + 1;
        } else if (!scan_str(key, nullptr)) {
            return false;
        }
        more = true;
        return true;
    }
    if (c == '}') return fail_peek(msg::trailing_comma);
    if (c < 0) return fail_peek(msg::eof_value);
    return fail_peek(msg::key_must_be_string);
}

bool Reader::colon_after_ws() {
    int c = peek_ws();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c < 0) return fail_peek(msg::eof_object);
    return fail_peek(msg::expected_colon);
}

bool Reader::end_object() {
    ++depth_;
    int c = peek_ws();
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (c == ',') return fail_peek(msg::trailing_comma);
    if (c < 0) return fail_peek(msg::eof_object);
    return fail_peek(msg::trailing_characters);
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
        case -1: return fail_peek(msg::eof_value);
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
        default: return fail_peek(msg::expected_value);
    }
}

// An explicit stack of open brackets instead of recursion, so that no depth of nesting can exhaust the stack.
bool Reader::skip_value() {
    skip_stack_.clear();
    for (;;) {
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1: return fail_peek(msg::eof_value);
            case 'n': ++pos_; if (!ident("ull")) return false; break;
            case 't': ++pos_; if (!ident("rue")) return false; break;
            case 'f': ++pos_; if (!ident("alse")) return false; break;
            case '-': ++pos_; if (!ignore_number()) return false; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                if (!ignore_number()) return false;
                break;
            case '"': ++pos_; if (!ignore_str()) return false; break;
            case '[': case '{': ++pos_; opened = true; break;
            default: return fail_peek(msg::expected_value);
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
            if (d < 0) return fail_peek(frame == '[' ? msg::eof_list : msg::eof_object);
            if (accept_comma) return fail_peek(frame == '[' ? msg::expected_list_comma : msg::expected_object_comma);
            break;
        }
        if (frame == '{') {
            int d = peek_ws();
            if (d < 0) return fail_peek(msg::eof_object);
            if (d != '"') return fail_peek(msg::key_must_be_string);
            ++pos_;
            if (!ignore_str()) return false;
            d = peek_ws();
            if (d < 0) return fail_peek(msg::eof_object);
            if (d != ':') return fail_peek(msg::expected_colon);
            ++pos_;
        }
        skip_stack_.push_back(frame);
    }
}

}  // namespace json
