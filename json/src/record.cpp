// Message texts of the record-level reading errors.
#include "json/record.hpp"

namespace json::detail {

// Builds the head, a space, then the key between backticks: head "missing field" and key "text"
// give "missing field `text`".
std::string quoted_message(std::string_view head, std::string_view key) {
    std::string m(head);
    m += " `";
    m += key;
    m += "`";
    return m;
}

// Example: index 1, name "Sample" and count 6 give "invalid length 1, expected struct Sample with
// 6 elements".
std::string length_message(std::size_t index, std::string_view name, std::size_t count) {
    std::string m = "invalid length ";
    m += std::to_string(index);
    m += ", expected struct ";
    m += name;
    m += " with ";
    m += std::to_string(count);
    m += " elements";
    return m;
}

}  // namespace json::detail
