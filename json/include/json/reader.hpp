// One-pass JSON reader. The engine's answers are read straight into records (no tree first), and every failure
// becomes the one error text the engine's own records give: "<message> at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace json {

// Reads `text` as exactly one JSON value with only blank, tab, line feed and carriage return around it.
// (The fuzzing build's clang has no std::expected; it drives the Reader below directly.)
#if defined(__cpp_lib_expected)
std::expected<Value, std::string> parse_value(std::string_view text);
#endif

// The texts that a record's std::string_view fields point into: one block for all the texts of one reading,
// instead of an allocation for each. Copies of the record share it; it is not part of the record's value, so
// records compare by what their views show.
class TextStore {
public:
    TextStore() = default;
    explicit TextStore(std::shared_ptr<char[]> block) : block_(std::move(block)) {}
    friend bool operator==(const TextStore&, const TextStore&) { return true; }

private:
    std::shared_ptr<char[]> block_;
};

// The cursor behind every typed reader. Each reading method skips the whitespace before its value and returns
// false once an error is recorded; the first error ends the reading, so callers only pass the false upwards.
// Error positions follow the engine's reader: lines count from 1, the column is the number of bytes read on
// that line when the error was raised.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const std::string& error() const { return error_; }
    // How far the reading has come, in bytes, and the length of the whole text.
    std::size_t offset() const { return pos_; }
    std::size_t size() const { return text_.size(); }
    std::string take_error() { return std::move(error_); }

    // Scalars. A value of another kind fails with the invalid-type error, an integer out of the field's range
    // with the invalid-value error.
    bool read_string(std::string& out);
    // The same, into the reader's text store: the view stays valid as long as the store that take_texts gives.
    bool read_text(std::string_view& out);
    bool read_bool(bool& out);
    bool read_u64(std::uint64_t& out);
    bool read_u32(std::uint32_t& out);
    bool read_f64(double& out);
    // Consumes a null if one comes next (is_null = true); otherwise leaves the value where it is.
    bool read_null(bool& is_null) {
        is_null = false;
        if (peek_ws() != 'n') return true;  // inline: most optional values are there
        ++pos_;
        is_null = true;
        return ident("ull");
    }
    // A general value; arrays and objects take levels of the nesting budget.
    bool read_value(Value& out);
    // Reads one value of any shape to its end and drops it. Takes no levels and uses no recursion.
    bool skip_value();

    // Containers. `first` belongs to the caller, one per open container, and starts true.
    enum class Form { object, array };
    // A record: an object, or (when allow_array) an array of its values. `expected` is "struct Name".
    bool begin_record(Form& form, bool allow_array, std::string_view expected);
    // A list: an array; anything else fails with the invalid-type error expecting "a sequence".
    bool begin_list();
    // Next array element: more = false at the closing bracket, which is left for end_array.
    bool next_element(bool& first, bool& more);
    bool end_array();
    // Next object key with its escapes resolved; the view stays valid until the next read. more = false at
    // the closing brace, which is left for end_object.
    bool next_key(bool& first, std::string_view& key, bool& more);
    bool colon() {
        // Compact text has the colon right after the key: that case is inline.
        if (pos_ < text_.size() && text_[pos_] == ':') {
            ++pos_;
            return true;
        }
        return colon_after_ws();
    }
    bool end_object();
    // A record-level error (missing or duplicate field, too short an array). Like the engine's reader, it takes
    // its position after the attempt to close the record.
    bool fail_record(std::string_view message, Form form);
    // Only whitespace may follow the value.
    bool finish();
    // The block behind every view that read_text gave; the record that holds those views keeps it.
    TextStore take_texts() { return TextStore(std::move(texts_)); }

private:
    struct Number {
        enum Kind { u64, i64, f64 } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
    };

    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    // The next byte after whitespace, or -1 at the end. Compact text has no whitespace: that case is inline.
    int peek_ws() {
        if (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c > ' ') return c;
        }
        return skip_ws();
    }
    int skip_ws();
    bool colon_after_ws();
    bool fail_at(std::size_t pos, std::string_view message);
    bool fail(std::string_view message) { return fail_at(pos_, message); }
    bool fail_peek(std::string_view message);
    bool enter();
    bool ident(std::string_view rest);
    bool scan_str(std::string_view& out, char* dest);
    char* buffer_run(std::size_t len, const char* run, std::size_t size);
    bool parse_str(std::string& out);
    bool parse_escape(char* out, std::size_t& len);
    bool decode_hex(std::uint32_t& out);
    bool ignore_str();
    bool ignore_number();
    bool parse_integer(bool positive, Number& out);
    bool parse_number(bool positive, std::uint64_t significand, Number& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
    bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool read_number(Number& out, std::string_view expected);
    bool invalid_type_here(std::string_view expected);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t num_start_ = 0;  // where the number being read began, its sign included
    int depth_ = 128;  // levels left; opening one when a single level is left fails
    std::string error_;
    std::string key_;
    std::vector<char> buf_;  // texts with escapes are put together here, but for read_text
    // read_text's texts, one after the other. As long as the whole text, which no set of decoded texts outgrows:
    // each comes from a part of the text of its own, and resolving escapes never makes a text longer. So a text
    // put together here never stands further into the block than its raw part stands into the input, and the
    // scanner's sixteen-byte stores, which go only as far as its loads, stay inside the block.
    std::shared_ptr<char[]> texts_;
    std::size_t stored_ = 0;
    std::vector<char> skip_stack_;
};

// Text pieces of error messages, shared with the record readers.
std::string describe_f64(double d);           // as the engine's messages show a float: 3, -0, 0.0001
std::string describe_string(std::string_view s);  // quoted with the engine's debug escapes

}  // namespace json
