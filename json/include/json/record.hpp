// Declarative records: a record type lists its fields once (key, member, whether it may be absent) and gets
// its reader, in object and array form, and its writer from that table.
//
//     template <> struct json::RecordTraits<Point> {
//         static constexpr std::string_view name = "Point";
//         static constexpr auto fields = std::array{json::field<&Point::x>("x"), json::field<&Point::y>("y")};
//     };
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {

// How a field may be missing. `required`: a missing-field error when absent from the object, an invalid-length
// error when the array ends before it. `optional`: none when absent from the object, still needed in the array.
// `defaulted`: its default value whenever it is absent, from the object or at the end of the array.
enum class Need { required, optional, defaulted };

// Specialised per record: `name` and `fields`; optionally `allow_array = false` (object form only),
// `read_other(reader, record, key)` for keys the record does not name (they are skipped otherwise; the hook
// reads the colon and the value), `write_other(writer, record)` to write more members after the fields, and
// `texts`, a member TextStore, which a record read by read_record needs when it or a record inside it has
// std::string_view fields: it keeps the texts that they view.
template <class T>
struct RecordTraits;

template <class T>
concept Record = requires { RecordTraits<T>::fields; };

// Reading and writing of one value of type T; records, optionals and lists compose from the scalars.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    static bool read(Reader& r, std::string& v) { return r.read_string(v); }
    static void write(Writer& w, const std::string& v) { w.value(std::string_view(v)); }
};
// A text in the reader's store (Reader::read_text): the record holds a TextStore under `texts` (see RecordTraits).
template <>
struct Codec<std::string_view> {
    static bool read(Reader& r, std::string_view& v) { return r.read_text(v); }
    static void write(Writer& w, std::string_view v) { w.value(v); }
};
template <>
struct Codec<bool> {
    static bool read(Reader& r, bool& v) { return r.read_bool(v); }
    static void write(Writer& w, bool v) { w.value(v); }
};
template <>
struct Codec<std::uint64_t> {
    static bool read(Reader& r, std::uint64_t& v) { return r.read_u64(v); }
    static void write(Writer& w, std::uint64_t v) { w.value(v); }
};
template <>
struct Codec<std::uint32_t> {
    static bool read(Reader& r, std::uint32_t& v) { return r.read_u32(v); }
    static void write(Writer& w, std::uint32_t v) { w.value(static_cast<std::uint64_t>(v)); }
};
template <>
struct Codec<double> {
    static bool read(Reader& r, double& v) { return r.read_f64(v); }
    static void write(Writer& w, double v) { w.value(v); }
};
template <>
struct Codec<Value> {
    static bool read(Reader& r, Value& v) { return r.read_value(v); }
    static void write(Writer& w, const Value& v) { w.value(v); }
};
template <class X>
struct Codec<std::optional<X>> {
    static bool read(Reader& r, std::optional<X>& v) {
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) {
            v.reset();
            return true;
        }
        return Codec<X>::read(r, v.emplace());
    }
    static void write(Writer& w, const std::optional<X>& v) {
        if (v) Codec<X>::write(w, *v);
        else w.null();
    }
};
template <class X>
struct Codec<std::vector<X>> {
    static bool read(Reader& r, std::vector<X>& v) {
        if (!r.begin_list()) return false;
        bool first = true, more = false;
        std::size_t start = r.offset();
        for (;;) {
            if (!r.next_element(first, more)) return false;
            if (!more) break;
            if (!Codec<X>::read(r, v.emplace_back())) return false;
            if (v.size() == kSample) reserve_for_rest(r, v, r.offset() - start);
        }
        return r.end_array();
    }
    static void write(Writer& w, const std::vector<X>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<X>::write(w, e);
        w.end_array();
    }

private:
    // A long list of large elements (a search answer's hits) would otherwise move to a new block at every
    // doubling. Once a few elements are read, room is made for as many more as the rest of the text holds at
    // their mean length: a fair guess for a list that makes up most of the text, and for a short list one that
    // the text's length bounds. Lists of short elements are left to grow as they do.
    static constexpr std::size_t kSample = 16;
    static void reserve_for_rest(const Reader& r, std::vector<X>& v, std::size_t sample_bytes) {
        std::size_t mean = sample_bytes / kSample;
        if (mean < 64) return;
        v.reserve(v.size() + (r.size() - r.offset()) / mean);
    }
};

template <class T>
struct Field {
    std::string_view key;
    Need need;
    bool (*read)(Reader&, T&);
    void (*write)(Writer&, const T&);
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Owner = C;
    using Type = V;
};
}  // namespace detail

// A field bound to a data member; the member's type picks its codec.
template <auto Member>
constexpr auto field(std::string_view key, Need need = Need::required) {
    using Owner = typename detail::MemberOf<decltype(Member)>::Owner;
    using Type = typename detail::MemberOf<decltype(Member)>::Type;
    return Field<Owner>{key, need, [](Reader& r, Owner& o) { return Codec<Type>::read(r, o.*Member); },
                        [](Writer& w, const Owner& o) { Codec<Type>::write(w, o.*Member); }};
}

namespace detail {
template <class T>
constexpr bool allow_array() {
    if constexpr (requires { RecordTraits<T>::allow_array; }) return RecordTraits<T>::allow_array;
    else return true;
}
// Texts of the record-level errors (messages.cpp): "duplicate field `key`", "missing field `key`" and
// "invalid length 3, expected struct Name with 5 elements".
std::string duplicate_field_message(std::string_view key);
std::string missing_field_message(std::string_view key);
std::string length_message(std::size_t index, std::string_view name, std::size_t count);

// Whether every key is written the same with and without escaping.
template <class Fields>
constexpr bool plain_keys(const Fields& fields) {
    for (const auto& f : fields)
        for (char c : f.key)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}
}  // namespace detail

template <Record T>
struct Codec<T> {
    using Traits = RecordTraits<T>;
    static constexpr std::size_t count = Traits::fields.size();
    static_assert(count <= 64, "the seen-field mask holds 64 fields");

    // `v` must hold the record's default values: absent optional and defaulted fields keep them.
    static bool read(Reader& r, T& v) {
        static const std::string expected = "struct " + std::string(Traits::name);
        Reader::Form form;
        if (!r.begin_record(form, detail::allow_array<T>(), expected)) return false;
        if (form == Reader::Form::object) return read_object(r, v);
        return read_array(r, v);
    }

    static void write(Writer& w, const T& v) {
        static_assert(detail::plain_keys(Traits::fields), "record keys are written as they are");
        w.begin_object();
        for (const auto& f : Traits::fields) {
            w.plain_key(f.key);
            f.write(w, v);
        }
        if constexpr (requires { Traits::write_other(w, v); }) Traits::write_other(w, v);
        w.end_object();
    }

private:
    static bool read_object(Reader& r, T& v) {
        std::uint64_t seen = 0;
        bool first = true, more = false;
        std::string_view key;
        for (;;) {
            if (!r.next_key(first, key, more)) return false;
            if (!more) break;
            std::size_t i = 0;
            while (i < count && Traits::fields[i].key != key) ++i;
            if (i == count) {
                // A key the record does not name: dropped, or handed to the record if it keeps such keys.
                if constexpr (requires { Traits::read_other(r, v, key); }) {
                    if (!Traits::read_other(r, v, key)) return false;
                } else if (!r.colon() || !r.skip_value()) {
                    return false;
                }
                continue;
            }
            if (seen & (std::uint64_t{1} << i))
                return r.fail_record(detail::duplicate_field_message(key), Reader::Form::object);
            seen |= std::uint64_t{1} << i;
            if (!r.colon() || !Traits::fields[i].read(r, v)) return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (Traits::fields[i].need == Need::required && !(seen & (std::uint64_t{1} << i)))
                return r.fail_record(detail::missing_field_message(Traits::fields[i].key),
                                     Reader::Form::object);
        }
        return r.end_object();
    }

    static bool read_array(Reader& r, T& v) {
        bool first = true, more = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!r.next_element(first, more)) return false;
            if (!more) {
                if (Traits::fields[i].need == Need::defaulted) continue;
                return r.fail_record(detail::length_message(i, Traits::name, count), Reader::Form::array);
            }
            if (!Traits::fields[i].read(r, v)) return false;
        }
        return r.end_array();
    }
};

#if defined(__cpp_lib_expected)
// Reads the whole text as one record value.
template <Record T>
std::expected<T, std::string> read_record(std::string_view text) {
    Reader r(text);
    T v{};
    if (!Codec<T>::read(r, v) || !r.finish()) return std::unexpected(r.take_error());
    if constexpr (requires { RecordTraits<T>::texts; }) v.*RecordTraits<T>::texts = r.take_texts();
    return v;
}
#endif

template <Record T>
std::string write_record(const T& v) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, v);
    return out;
}

}  // namespace json
