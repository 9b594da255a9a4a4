// Field tables of the health report and its parts; the codec derives their readers and writers.
#include "varlo_client/doctor_report.hpp"

#include "json/record.hpp"

using json::field;
using json::Need;
using namespace varlo;

// Each field ties a member to its JSON key, and the array's order is the order in which the writer
// puts the keys. The two timestamps are Need::optional and land in std::optional members. The five
// others carry field's default need.
template <>
struct json::RecordTraits<DatabaseInfo> {
    static constexpr std::string_view name = "DatabaseInfo";
    static constexpr auto fields = std::array{
        field<&DatabaseInfo::ok>("ok"),
        field<&DatabaseInfo::path>("path"),
        field<&DatabaseInfo::size_bytes>("size_bytes"),
        field<&DatabaseInfo::files_indexed>("files_indexed"),
        field<&DatabaseInfo::content_indexed>("content_indexed"),
        field<&DatabaseInfo::last_updated>("last_updated", Need::optional),
        field<&DatabaseInfo::last_full_reindex>("last_full_reindex", Need::optional),
    };
};

template <>
struct json::RecordTraits<OcrInfo> {
    static constexpr std::string_view name = "OcrInfo";
    static constexpr auto fields = std::array{
        field<&OcrInfo::binary_found>("binary_found"),
        field<&OcrInfo::total_images>("total_images"),
        field<&OcrInfo::ocr_completed>("ocr_completed"),
    };
};

template <>
struct json::RecordTraits<HnswInfo> {
    static constexpr std::string_view name = "HnswInfo";
    static constexpr auto fields = std::array{
        field<&HnswInfo::index_exists>("index_exists"),
        field<&HnswInfo::vector_count>("vector_count"),
    };
};

template <>
struct json::RecordTraits<ContentIndexInfo> {
    static constexpr std::string_view name = "ContentIndexInfo";
    static constexpr auto fields = std::array{
        field<&ContentIndexInfo::path>("path"),
        field<&ContentIndexInfo::size_bytes>("size_bytes"),
    };
};

template <>
struct json::RecordTraits<ScanPath> {
    static constexpr std::string_view name = "ScanPath";
    static constexpr auto fields = std::array{
        field<&ScanPath::path>("path"),
        field<&ScanPath::exists>("exists"),
    };
};

// inaccessible is Need::defaulted, which the note on the member in the header reads as an empty
// list when the engine leaves the key out.
template <>
struct json::RecordTraits<PermissionsInfo> {
    static constexpr std::string_view name = "PermissionsInfo";
    static constexpr auto fields = std::array{
        field<&PermissionsInfo::ok>("ok"),
        field<&PermissionsInfo::inaccessible>("inaccessible", Need::defaulted),
    };
};

template <>
struct json::RecordTraits<OsInfo> {
    static constexpr std::string_view name = "OsInfo";
    static constexpr auto fields = std::array{
        field<&OsInfo::os>("os"),
        field<&OsInfo::arch>("arch"),
    };
};

// The nested members are parts with traits of their own above, and they are written as objects.
// index_location and recent_errors are std::optional texts, yet they are marked Need::defaulted
// rather than Need::optional as the DatabaseInfo timestamps are.
template <>
struct json::RecordTraits<DoctorReport> {
    static constexpr std::string_view name = "DoctorReport";
    static constexpr auto fields = std::array{
        field<&DoctorReport::version>("version"),
        field<&DoctorReport::database>("database"),
        field<&DoctorReport::ocr>("ocr"),
        field<&DoctorReport::hnsw>("hnsw"),
        field<&DoctorReport::content_index>("content_index"),
        field<&DoctorReport::index_location>("index_location", Need::defaulted),
        field<&DoctorReport::scan_paths>("scan_paths"),
        field<&DoctorReport::permissions>("permissions"),
        field<&DoctorReport::os>("os"),
        field<&DoctorReport::recent_errors>("recent_errors", Need::defaulted),
    };
};

namespace varlo {

// This table sets no allow_array, whereas IndexStatus sets it false and is read as an object only.
// The header states that this reading takes either the object form or the array form.
std::expected<DoctorReport, std::string> parse_doctor_report(std::string_view text) {
    return json::read_record<DoctorReport>(text);
}

// Writing goes through the same field tables as reading, so a key renamed in a table changes both
// the parsed input and the JSON the settings view receives.
std::string doctor_report_to_json(DoctorReport report) { return json::write_record(report); }

}  // namespace varlo
