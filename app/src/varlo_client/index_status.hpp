// The engine's index status report. Keys it does not define are kept with their values and written back
// after the named ones, so that figures the engine adds reach the web user interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace varlo {

struct IndexStatus {
    std::optional<std::uint64_t> files_indexed;
    std::optional<std::uint64_t> content_indexed;
    std::optional<std::string> last_sync;
    json::Object extra_fields;  // every other key, ordered by key bytes; a repeated key keeps its last value

    friend bool operator==(const IndexStatus&, const IndexStatus&) = default;
};

// Object form only; extra values are read whole and take levels of the nesting budget.
std::expected<IndexStatus, std::string> parse_index_status(std::string_view text);
std::string index_status_to_json(IndexStatus status);

}  // namespace varlo
