// Fuzz entry for the reader: any bytes give a value or an error text, never a crash. Values are written back
// and must read again to an equal value; errors must carry a position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {
// A record with every field kind, so that the record machinery is fuzzed too.
struct Item {
    std::string name;
    std::optional<std::uint64_t> size;
    std::vector<std::string> tags;
    std::uint32_t count = 0;
    double score = 0;
    bool on = false;
    std::optional<std::string> note;
};
}  // namespace

template <>
struct json::RecordTraits<Item> {
    static constexpr std::string_view name = "Item";
    static constexpr auto fields = std::array{
        field<&Item::name>("name"),   field<&Item::size>("size", Need::optional), field<&Item::tags>("tags"),
        field<&Item::count>("count"), field<&Item::score>("score"),               field<&Item::on>("on"),
        field<&Item::note>("note", Need::defaulted)};
};

// The whole text as one value of T, as the entry operations read it.
template <class T>
bool read_all(std::string_view text, T& out, std::string& error) {
    json::Reader r(text);
    if (json::Codec<T>::read(r, out) && r.finish()) return true;
    error = r.take_error();
    if (error.find(" at line ") == std::string::npos) std::abort();
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;

    Item item;
    if (read_all(text, item, error)) {
        Item again;
        if (!read_all(json::write_record(item), again, error)) std::abort();
    }

    json::Value v;
    if (!read_all(text, v, error)) return 0;
    std::string written = json::write(v);
    json::Value back;
    if (!read_all(written, back, error) || json::write(back) != written) std::abort();
    return 0;
}
