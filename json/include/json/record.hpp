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
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
    static std::size_t room_for(const std::string& v) { return text_room(v.size()); }
    static char* put(char* o, const std::string& v) { return put_string(o, v); }
};
// A text in the reader's store (Reader::read_text): the record holds a TextStore under `texts` (see RecordTraits).
template <>
struct Codec<std::string_view> {
    static bool read(Reader& r, std::string_view& v) { return r.read_text(v); }
    static void write(Writer& w, std::string_view v) { w.value(v); }
    static std::size_t room_for(std::string_view v) { return text_room(v.size()); }
    static char* put(char* o, std::string_view v) { return put_string(o, v); }
};
template <>
struct Codec<bool> {
    static bool read(Reader& r, bool& v) { return r.read_bool(v); }
    static void write(Writer& w, bool v) { w.value(v); }
    static constexpr std::size_t room = 5;
    static char* put(char* o, bool v) {
        if (v) {
            std::memcpy(o, "true", 4);
            return o + 4;
        }
        std::memcpy(o, "false", 5);
        return o + 5;
    }
};
template <>
struct Codec<std::uint64_t> {
    static bool read(Reader& r, std::uint64_t& v) { return r.read_u64(v); }
    static void write(Writer& w, std::uint64_t v) { w.value(v); }
    static constexpr std::size_t room = kNumberRoom;
    static char* put(char* o, std::uint64_t v) { return put_u64(o, v); }
};
template <>
struct Codec<std::uint32_t> {
    static bool read(Reader& r, std::uint32_t& v) { return r.read_u32(v); }
    static void write(Writer& w, std::uint32_t v) { w.value(static_cast<std::uint64_t>(v)); }
    static constexpr std::size_t room = kNumberRoom;
    static char* put(char* o, std::uint32_t v) { return put_u64(o, v); }
};
template <>
struct Codec<double> {
    static bool read(Reader& r, double& v) { return r.read_f64(v); }
    static void write(Writer& w, double v) { w.value(v); }
    static constexpr std::size_t room = kNumberRoom;
    static char* put(char* o, double v) { return put_f64(o, v); }
};
template <>
struct Codec<Value> {
    static bool read(Reader& r, Value& v) { return r.read_value(v); }
    static void write(Writer& w, const Value& v) { w.value(v); }
};
namespace detail {
// A value of bounded length has `room`, its longest text, and `put`, which writes it at a pointer with that much
// room; so has an optional one, null being four bytes. A text has `room_for`, the room that `put` needs for that
// value, or 0 for a long one, which goes through the writer.
template <class X>
concept Bounded = requires { Codec<X>::room; };
template <class X>
concept Sized = requires(const X& x) { Codec<X>::room_for(x); };
template <class X>
char* put_optional(char* o, const std::optional<X>& v) {
    if (v) return Codec<X>::put(o, *v);
    std::memcpy(o, "null", 4);
    return o + 4;
}
template <class X>
struct OptionalPut {};
template <Bounded X>
struct OptionalPut<X> {
    static constexpr std::size_t room = Codec<X>::room > 4 ? Codec<X>::room : 4;
    static char* put(char* o, const std::optional<X>& v) { return put_optional(o, v); }
};
template <Sized X>
struct OptionalPut<X> {
    static std::size_t room_for(const std::optional<X>& v) { return v ? Codec<X>::room_for(*v) : 4; }
    static char* put(char* o, const std::optional<X>& v) { return put_optional(o, v); }
};
}  // namespace detail

template <class X>
struct Codec<std::optional<X>> : detail::OptionalPut<X> {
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
    // their mean length, and an eighth more, as the few may be longer than the others (a guess short by one
    // element would cost a move of the whole list): a fair guess for a list that makes up most of the text, and
    // for a short list one that the text's length bounds. Lists of short elements are left to grow as they do.
    static constexpr std::size_t kSample = 16;
    static void reserve_for_rest(const Reader& r, std::vector<X>& v, std::size_t sample_bytes) {
        std::size_t mean = sample_bytes / kSample;
        if (mean < 64) return;
        std::size_t more = (r.size() - r.offset()) / mean;
        v.reserve(v.size() + more + more / 8);
    }
};

template <class T>
struct Field {
    std::string_view key;
    Need need;
    bool (*read)(Reader&, T&);
    void (*write)(Writer&, const T&);
    // For a value of bounded length: its longest text, and `put` (see detail::Bounded); 0 and null otherwise.
    // For a text, `sized`, `room_for` and `put` (see detail::Sized).
    std::size_t room = 0;
    bool sized = false;
    std::size_t (*room_for)(const T&) = nullptr;
    char* (*put)(char*, const T&) = nullptr;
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
    Field<Owner> f{key, need, [](Reader& r, Owner& o) { return Codec<Type>::read(r, o.*Member); },
                   [](Writer& w, const Owner& o) { Codec<Type>::write(w, o.*Member); }};
    if constexpr (detail::Bounded<Type>) {
        f.room = Codec<Type>::room;
        f.put = [](char* out, const Owner& o) { return Codec<Type>::put(out, o.*Member); };
    } else if constexpr (detail::Sized<Type>) {
        f.sized = true;
        f.room_for = [](const Owner& o) { return Codec<Type>::room_for(o.*Member); };
        f.put = [](char* out, const Owner& o) { return Codec<Type>::put(out, o.*Member); };
    }
    return f;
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

// Whether the N bytes at `a` and `b` are the same, for a length known at compile time: up to sixteen bytes take
// two loads of each side, which may overlap, where the compiler would call memcmp for some lengths.
template <std::size_t N>
inline bool same_bytes(const char* a, const char* b) {
    auto same = [&]<class W>(W, std::size_t at) {
        W x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if constexpr (N >= 8 && N <= 16) return same(std::uint64_t{}, 0) && same(std::uint64_t{}, N - 8);
    else if constexpr (N >= 4 && N < 8) return same(std::uint32_t{}, 0) && same(std::uint32_t{}, N - 4);
    else return std::memcmp(a, b, N) == 0;
}

template <class Fields>
constexpr bool distinct_keys(const Fields& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::size_t j = i + 1; j < fields.size(); ++j)
            if (fields[i].key == fields[j].key) return false;
    return true;
}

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
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (write_field<I>(w, v), ...);
        }(std::make_index_sequence<count>{});
        if constexpr (requires { Traits::write_other(w, v); }) Traits::write_other(w, v);
        w.end_object();
    }

private:
    // Field I's key as it is written: in quotes, with the colon after it and the comma before it but for the
    // first.
    template <std::size_t I>
    static constexpr auto key_text() {
        constexpr std::string_view key = Traits::fields[I].key;
        std::array<char, key.size() + 3 + (I > 0)> t{};
        std::size_t k = 0;
        if (I > 0) t[k++] = ',';
        t[k++] = '"';
        for (char c : key) t[k++] = c;
        t[k++] = '"';
        t[k++] = ':';
        return t;
    }

    // The fields are written one by one as the table lists them, each with its key and its codec known at
    // compile time; a key and a value of bounded length go in together.
    template <std::size_t I>
    static void write_field(Writer& w, const T& v) {
        static constexpr auto key = key_text<I>();
        constexpr auto& f = Traits::fields[I];
        auto put_key = [&](char* o) {
            std::memcpy(o, key.data(), key.size());
            return o + key.size();
        };
        if constexpr (f.room != 0) {
            w.raw(key.size() + f.room, [&](char* o) { return f.put(put_key(o), v); }, false);
        } else if constexpr (f.sized) {
            if (std::size_t room = f.room_for(v)) {
                w.raw(key.size() + room, [&](char* o) { return f.put(put_key(o), v); }, false);
            } else {
                w.raw(key.size(), put_key, true);
                f.write(w, v);
            }
        } else {
            w.raw(key.size(), put_key, true);
            f.write(w, v);
        }
    }

    template <std::size_t I>
    static bool key_is(std::string_view key) {
        constexpr std::string_view k = Traits::fields[I].key;
        return key.size() == k.size() && detail::same_bytes<k.size()>(key.data(), k.data());
    }

    // The index of the field named `key`, or count. The field after the one read last is tried first, as
    // objects that a writer made list the fields in order; each try compares with a key known at compile time,
    // which needs no call.
    static std::size_t find_field(std::string_view key, std::size_t next) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::size_t found = count;
            if (!((next == I && key_is<I>(key) && (found = I, true)) || ...))
                (void)((key_is<I>(key) && (found = I, true)) || ...);
            return found;
        }(std::make_index_sequence<count>{});
    }

    static bool read_object(Reader& r, T& v) {
        static_assert(detail::distinct_keys(Traits::fields), "a key names one field");
        std::size_t next = 0;  // the field after the one read last
        std::uint64_t seen = 0;
        bool first = true, more = false;
        std::string_view key;
        for (;;) {
            if (!r.next_key(first, key, more)) return false;
            if (!more) break;
            std::size_t i = find_field(key, next);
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
            next = i + 1;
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
