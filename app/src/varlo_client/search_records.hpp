// The engine's answer to a search or a recent-files query, read from its JSON output and written back for the
// web user interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace varlo {

// The texts of a search answer are views into the one block of its response (`texts`), not a string each: a
// large answer holds tens of thousands of them. A result lives as long as the response that it came from; texts
// set in code must outlive the record.
struct SearchResult {
    std::string_view path;
    std::string_view filename;
    double score = 0;
    std::string_view match_type;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string_view> modified;
    std::optional<std::string_view> file_type;
    std::optional<std::string_view> content_snippet;
    bool is_dir = false;
    std::uint32_t interactions = 0;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct SearchResponse {
    std::string_view query;
    std::string_view mode;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t total_results = 0;
    std::vector<SearchResult> results;
    json::TextStore texts = {};  // what the views of the response and its results point into, once read

    friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};

// The engine's whole standard output as one SearchResponse (object or array form), or the reading error text.
std::expected<SearchResponse, std::string> parse_search_response(std::string_view text);
// Compact JSON with every key in field order; absent optional values as null.
std::string search_response_to_json(SearchResponse response);

}  // namespace varlo
