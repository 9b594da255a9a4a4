// Field table of the index status, with the hooks that collect and write back the keys it does not name.
#include "varlo_client/index_status.hpp"

#include "json/record.hpp"

using json::field;
using json::Need;
using varlo::IndexStatus;

template <>
struct json::RecordTraits<IndexStatus> {
    static constexpr std::string_view name = "IndexStatus";
    static constexpr bool allow_array = false;
    static constexpr auto fields = std::array{
        field<&IndexStatus::files_indexed>("files_indexed", Need::optional),
        field<&IndexStatus::content_indexed>("content_indexed", Need::optional),
        field<&IndexStatus::last_sync>("last_sync", Need::optional),
    };

    static bool read_other(Reader& r, IndexStatus& s, std::string_view key) {
        std::string k(key);  // the reader reuses the key's buffer
        json::Value v;
        if (!r.colon() || !r.read_value(v)) return false;
        s.extra_fields.insert_or_assign(std::move(k), std::move(v));
        return true;
    }

    static void write_other(Writer& w, const IndexStatus& s) {
        for (const auto& [k, v] : s.extra_fields) w.key(k).value(v);
    }
};

namespace varlo {

std::expected<IndexStatus, std::string> parse_index_status(std::string_view text) {
    return json::read_record<IndexStatus>(text);
}

std::string index_status_to_json(IndexStatus status) { return json::write_record(status); }

}  // namespace varlo
