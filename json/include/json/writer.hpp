// Compact JSON writer: the escapes and number forms the engine's records are written back with, as free
// functions and as a small streaming writer that puts the commas in itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

// A quoted JSON string: `"` and `\` escaped, b t n f r for their control characters, \u00xx (lower-case hex)
// for the other characters below U+0020, everything else (solidus and non-ASCII included) as itself.
void write_string(std::string& out, std::string_view s);
// The shortest decimal that reads back as `d`: 1.0, 1.5, 1e16, 1e-7, 1.2345678901234568e29; null when not finite.
void write_f64(std::string& out, double d);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
void write_value(std::string& out, const Value& v);
// The number forms above written at `o`, which has room for kNumberRoom bytes (more than the longest text, as
// pieces are stored in blocks of fixed size); each returns the end of its text.
inline constexpr std::size_t kNumberRoom = 40;
char* put_u64(char* o, std::uint64_t v);
char* put_i64(char* o, std::int64_t v);
char* put_f64(char* o, double d);
// A text as write_string writes it, at `o`, which has room for text_room(s.size()) bytes: for a text of up to
// kTextPart bytes; text_room is 0 for a longer one, which write_string takes in parts of that length so as not
// to ask for six times its length at once.
inline constexpr std::size_t kTextPart = 4096;
constexpr std::size_t text_room(std::size_t n) { return n <= kTextPart ? 6 * n + 18 : 0; }
char* put_string(char* o, std::string_view s);
// The value as compact text.
std::string write(const Value& v);

// Appends to a caller's text. A comma goes in before every element and member but the first of its container;
// the caller keeps keys and values paired and brackets balanced.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    Writer& begin_object() { sep(); out_.push_back('{'); first_ = true; return *this; }
    Writer& end_object() { out_.push_back('}'); first_ = false; return *this; }
    Writer& begin_array() { sep(); out_.push_back('['); first_ = true; return *this; }
    Writer& end_array() { out_.push_back(']'); first_ = false; return *this; }
    Writer& key(std::string_view k) {
        sep();
        write_string(out_, k);
        out_.push_back(':');
        after_key_ = true;
        return *this;
    }
    // A key known to need no escape (a record's own keys), copied as it is.
    Writer& plain_key(std::string_view k) {
        sep();
        out_.push_back('"');
        out_.append(k);
        out_.append("\":", 2);
        after_key_ = true;
        return *this;
    }

    Writer& value(std::string_view s) { sep(); write_string(out_, s); return *this; }
    Writer& value(const std::string& s) { return value(std::string_view(s)); }
    Writer& value(const char* s) { return value(std::string_view(s)); }
    Writer& value(bool b) { sep(); out_ += b ? "true" : "false"; return *this; }
    Writer& value(std::uint64_t v) { sep(); write_u64(out_, v); return *this; }
    Writer& value(std::int64_t v) { sep(); write_i64(out_, v); return *this; }
    Writer& value(unsigned v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(int v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(unsigned long long v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(long long v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(double d) { sep(); write_f64(out_, d); return *this; }
    Writer& value(const Value& v) { sep(); write_value(out_, v); return *this; }
    Writer& null() {
        sep();
        put_raw(4, [](char* o) {
            std::memcpy(o, "null", 4);
            return o + 4;
        });
        return *this;
    }

    // Appends in one go what `put` writes at the pointer it is given (at most `room` bytes; it returns their
    // end), with no check of room for each byte: a record's key with the comma before it, and a scalar. The
    // caller puts in the commas; the writer then stands after a key when `key_last`, else after a value.
    template <class Put>
    Writer& raw(std::size_t room, Put&& put, bool key_last) {
        put_raw(room, put);
        first_ = false;
        after_key_ = key_last;
        return *this;
    }

    std::string& out() { return out_; }

private:
    template <class Put>
    void put_raw(std::size_t room, Put&& put) {
        std::size_t old = out_.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
        out_.resize_and_overwrite(old + room,
                                  [&](char* p, std::size_t) { return static_cast<std::size_t>(put(p + old) - p); });
#else
        out_.resize(old + room);
        out_.resize(static_cast<std::size_t>(put(out_.data() + old) - out_.data()));
#endif
    }

    void sep() {
        if (after_key_) {
            after_key_ = false;
        } else if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace json
