// Field tables of the search records; the codec derives their readers and writers.
#include "varlo_client/search_records.hpp"

#include "json/record.hpp"

using json::field;
using json::Need;
using varlo::SearchResponse;
using varlo::SearchResult;

template <>
struct json::RecordTraits<SearchResult> {
    static constexpr std::string_view name = "SearchResult";
    static constexpr auto fields = std::array{
        field<&SearchResult::path>("path"),
        field<&SearchResult::filename>("filename"),
        field<&SearchResult::score>("score"),
        field<&SearchResult::match_type>("match_type"),
        field<&SearchResult::size_bytes>("size_bytes", Need::optional),
        field<&SearchResult::modified>("modified", Need::optional),
        field<&SearchResult::file_type>("file_type", Need::optional),
        field<&SearchResult::content_snippet>("content_snippet", Need::optional),
        field<&SearchResult::is_dir>("is_dir"),
        field<&SearchResult::interactions>("interactions"),
    };
};

template <>
struct json::RecordTraits<SearchResponse> {
    static constexpr std::string_view name = "SearchResponse";
    static constexpr auto fields = std::array{
        field<&SearchResponse::query>("query"),
        field<&SearchResponse::mode>("mode"),
        field<&SearchResponse::elapsed_ms>("elapsed_ms"),
        field<&SearchResponse::total_results>("total_results"),
        field<&SearchResponse::results>("results"),
    };
    static constexpr auto texts = &SearchResponse::texts;
};

namespace varlo {

std::expected<SearchResponse, std::string> parse_search_response(std::string_view text) {
    return json::read_record<SearchResponse>(text);
}

std::string search_response_to_json(SearchResponse response) {
    // Texts dominate the size: reserving their length plus the keys' share avoids regrowing a large answer. The
    // spare room covers the string writer, which asks for room for its worst case a few kilobytes at a time.
    std::size_t size = (32u << 10) + response.query.size() + response.mode.size();
    for (const auto& r : response.results) {
        size += 240 + r.path.size() + r.filename.size() + r.match_type.size();
        for (const auto* o : {&r.modified, &r.file_type, &r.content_snippet})
            if (*o) size += (*o)->size() + (*o)->size() / 8;
    }
    std::string out;
    out.reserve(size);
    json::Writer w(out);
    json::Codec<SearchResponse>::write(w, response);
    return out;
}

}  // namespace varlo
