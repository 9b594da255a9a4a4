// The engine's health report and its parts, read from its JSON output and written back for the settings view.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

struct DatabaseInfo {
    bool ok = false;
    std::string path;
    std::uint64_t size_bytes = 0;
    std::uint64_t files_indexed = 0;
    std::uint64_t content_indexed = 0;
    std::optional<std::string> last_updated;
    std::optional<std::string> last_full_reindex;

    friend bool operator==(const DatabaseInfo&, const DatabaseInfo&) = default;
};

struct OcrInfo {
    bool binary_found = false;
    std::uint64_t total_images = 0;
    std::uint64_t ocr_completed = 0;

    friend bool operator==(const OcrInfo&, const OcrInfo&) = default;
};

struct HnswInfo {
    bool index_exists = false;
    std::uint64_t vector_count = 0;

    friend bool operator==(const HnswInfo&, const HnswInfo&) = default;
};

struct ContentIndexInfo {
    std::string path;
    std::uint64_t size_bytes = 0;

    friend bool operator==(const ContentIndexInfo&, const ContentIndexInfo&) = default;
};

struct ScanPath {
    std::string path;  // exactly as the engine reports it
    bool exists = false;

    friend bool operator==(const ScanPath&, const ScanPath&) = default;
};

struct PermissionsInfo {
    bool ok = false;
    std::vector<std::string> inaccessible;  // empty when the engine leaves it out

    friend bool operator==(const PermissionsInfo&, const PermissionsInfo&) = default;
};

struct OsInfo {
    std::string os;
    std::string arch;

    friend bool operator==(const OsInfo&, const OsInfo&) = default;
};

struct DoctorReport {
    std::string version;
    DatabaseInfo database;
    OcrInfo ocr;
    HnswInfo hnsw;
    ContentIndexInfo content_index;
    std::optional<std::string> index_location;
    std::vector<ScanPath> scan_paths;
    PermissionsInfo permissions;
    OsInfo os;
    std::optional<std::string> recent_errors;

    friend bool operator==(const DoctorReport&, const DoctorReport&) = default;
};

// The engine's whole standard output as one DoctorReport (object or array form), or the reading error text.
std::expected<DoctorReport, std::string> parse_doctor_report(std::string_view text);
// Compact JSON with all ten keys in field order, parts as objects, absent optional texts as null.
std::string doctor_report_to_json(DoctorReport report);

}  // namespace varlo
