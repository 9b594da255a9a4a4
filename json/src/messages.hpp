// The wording of every reading error. The texts are those of the reader that the engine's records are defined
// by, word for word; the grammar only names them, so that a text is looked up and changed in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json::msg {

// Syntax and end of text.
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Strings.
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_escape = "unexpected end of hex escape";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";

// Numbers.
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";

// What a field expected, in the invalid-type and invalid-value errors.
inline constexpr std::string_view a_string = "a string";
inline constexpr std::string_view a_boolean = "a boolean";
inline constexpr std::string_view a_sequence = "a sequence";
inline constexpr std::string_view u64 = "u64";
inline constexpr std::string_view u32 = "u32";
inline constexpr std::string_view f64 = "f64";

// What was found instead, in the same errors.
inline constexpr std::string_view null = "null";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
std::string boolean(bool b);           // boolean `true`
std::string integer(std::uint64_t v);  // integer `7`
std::string integer(std::int64_t v);   // integer `-7`
std::string floating(double d);        // floating point `3`
// string "text" is describe_string (json/reader.hpp).

// "invalid type: <found>, expected <expected>" and "invalid value: ..."
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// Any of the above with the place where reading stopped: "<message> at line L column C".
std::string at(std::string_view message, std::size_t line, std::size_t column);

}  // namespace json::msg
