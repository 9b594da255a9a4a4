// The general JSON value: what the settings store, the page bridge, the permission scopes and the index-status
// record's extra keys hold. Objects are ordered by key bytes, as the engine's records write them back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
using Array = std::vector<Value>;
// std::string compares through char_traits<char>, which orders like memcmp: by unsigned key bytes.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    // A non-negative integer is held as u64 and a negative one as i64, as the reader produces them, so that
    // values built in code compare equal to values read from text.
    Value(int i) : Value(static_cast<long long>(i)) {}
    Value(long i) : Value(static_cast<long long>(i)) {}
    Value(long long i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i);
        else v_ = static_cast<std::int64_t>(i);
    }
    Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
    bool is_i64() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_f64() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return is_u64() || is_i64() || is_f64(); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Member look-up on an object; null for a missing key or a value that is not an object.
    const Value* find(std::string_view key) const {
        if (!is_object()) return nullptr;
        auto& o = as_object();
        auto it = o.find(key);
        return it == o.end() ? nullptr : &it->second;
    }
    // Text of a member, if the value is an object and the member is a text.
    const std::string* find_string(std::string_view key) const {
        const Value* m = find(key);
        return m && m->is_string() ? &m->as_string() : nullptr;
    }

    const Storage& storage() const { return v_; }
    Storage& storage() { return v_; }

    friend bool operator==(const Value&, const Value&) = default;

private:
    Storage v_;
};

}  // namespace json
