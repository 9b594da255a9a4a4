// Health report and its parts: the checking order of required keys, the defaulted fields of the array form,
// the parts' own errors, and the written key order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "varlo_client/doctor_report.hpp"

namespace {

// One row of the table: a complete engine output and the single string that reading it, and
// writing it back, must yield. Keeping the whole outcome as one string lets every row check a
// success and a failure with the same equality, and a mismatch shows both strings side by side.
// Both members view string literals in kCases, which has static storage, so they stay valid for
// the whole run.
struct Case {
    // The text handed to the reader, as the engine might print it: an object with its keys in any
    // order, the positional array form, a bare null, or an object followed by a line end, as in
    // the first row.
    std::string_view input;
    // Either "OK " followed by the compact JSON written back, or "ERR " followed by the reading
    // error, which ends with the line and column where reading stopped. For a missing field that
    // column lies at the end of the object that lacks it. The two rows missing version differ by
    // 36 in column, exactly the length of the os member that only one of them carries. With both
    // version and os absent, version is the one named, because it comes first in checking order.
    std::string_view expected;
};

// Reads one engine output and, on success, writes it straight back, so a row proves both
// directions at once. Keys read in another order come out in field order. Unknown keys, even
// nested ones like "extra", vanish. Absent optional values come out as null, and an absent
// inaccessible list comes out as []. The prefix tells success from failure, so Case needs no third
// member.
std::string outcome(std::string_view text) {
    // The result holds either the report or the error text; r converts to true only when a report
    // was read.
    auto r = varlo::parse_doctor_report(text);
    // The report is moved into the writer, since nothing reads it afterwards. Only one branch of
    // the conditional runs, so *r is used only when a report exists and r.error() only when none
    // does. Both branches build a std::string, which gives the conditional its one type.
    return r ? "OK " + varlo::doctor_report_to_json(std::move(*r)) : "ERR " + r.error();
}

// Expected texts are those of the reader the engine's records are defined by, position for position.
const Case kCases[] = {
    // all ten keys in another order, followed by a line end: written back in field order
    {"{\"recent_errors\":\"disk full\",\"os\":{\"os\":\"linux\",\"arch\":\"x86_64\"},\"permissions\":{\"ok\":false,\"inaccessible\":[\"/root\"]},\"scan_paths\":[{\"path\":\"/home/u\",\"exists\":true},{\"path\":\"/mnt/gone\",\"exists\":false}],\"index_location\":\"/var\",\"content_index\":{\"path\":\"/var/content\",\"size_bytes\":1024},\"hnsw\":{\"index_exists\":true,\"vector_count\":75},\"ocr\":{\"binary_found\":true,\"total_images\":50,\"ocr_completed\":20},\"database\":{\"ok\":true,\"path\":\"/var/db\",\"size_bytes\":4096,\"files_indexed\":120,\"content_indexed\":80,\"last_updated\":\"2024-05-01T10:00:00Z\",\"last_full_reindex\":null},\"version\":\"0.9.1\"}\n",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j"},
    // index_location and recent_errors absent or null; inaccessible absent; optional dates absent
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"}})j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":null,"scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":null})j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/db","size_bytes":0,"files_indexed":0,"content_indexed":0},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":null,"scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":true},"os":{"os":"linux","arch":"x86_64"},"recent_errors":null})j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/db","size_bytes":0,"files_indexed":0,"content_indexed":0,"last_updated":null,"last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":null,"scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":true,"inaccessible":[]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":null})j"},
    // an empty scan_paths list; unknown keys skipped in the report and in its parts
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"l","extra":{"a":[1,2]},"arch":"a"},"recent_errors":"disk full"})j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"l","arch":"a"},"recent_errors":"disk full"})j"},
    // the largest count reads; one more is a float
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":18446744073709551615,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":18446744073709551615,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":18446744073709551616,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 91)j"},
    // missing fields, in checking order
    {R"j({"database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"recent_errors":"disk full"})j",
     R"j(ERR missing field `version` at line 1 column 521)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR missing field `scan_paths` at line 1 column 491)j"},
    {R"j({"database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR missing field `version` at line 1 column 557)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":5},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR missing field `ocr_completed` at line 1 column 225)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"size_bytes":0,"files_indexed":0,"content_indexed":0},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR missing field `path` at line 1 column 94)j"},
    // wrong types
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":null,"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: null, expected a sequence at line 1 column 392)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":true,"inaccessible":null},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: null, expected a sequence at line 1 column 503)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":["a"]})j",
     R"j(ERR invalid type: sequence, expected a string at line 1 column 563)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":-1},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid value: integer `-1`, expected u64 at line 1 column 291)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":12.0},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: floating point `12`, expected u64 at line 1 column 293)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/h","exists":"true"}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: string "true", expected a boolean at line 1 column 417)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/h","exists":true},7],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR invalid type: integer `7`, expected struct ScanPath at line 1 column 418)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":"linux","recent_errors":"disk full"})j",
     R"j(ERR invalid type: string "linux", expected struct OsInfo at line 1 column 523)j"},
    {R"j(null)j",
     R"j(ERR invalid type: null, expected struct DoctorReport at line 1 column 4)j"},
    // repeated keys
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":null,"scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full","index_location":null})j",
     R"j(ERR duplicate field `index_location` at line 1 column 589)j"},
    {R"j({"version":"0.9.1","database":{"ok":true,"path":"/var/db","size_bytes":4096,"files_indexed":120,"content_indexed":80,"last_updated":"2024-05-01T10:00:00Z","last_full_reindex":null,"last_full_reindex":"t"},"ocr":{"binary_found":true,"total_images":50,"ocr_completed":20},"hnsw":{"index_exists":true,"vector_count":75},"content_index":{"path":"/var/content","size_bytes":1024},"index_location":"/var","scan_paths":[{"path":"/home/u","exists":true},{"path":"/mnt/gone","exists":false}],"permissions":{"ok":false,"inaccessible":["/root"]},"os":{"os":"linux","arch":"x86_64"},"recent_errors":"disk full"})j",
     R"j(ERR duplicate field `last_full_reindex` at line 1 column 199)j"},
    // the array form, with the two defaulted fields at the end
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h",true]],[true],["linux","arm64"],null])j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/db","size_bytes":1,"files_indexed":2,"content_indexed":3,"last_updated":null,"last_full_reindex":null},"ocr":{"binary_found":true,"total_images":5,"ocr_completed":4},"hnsw":{"index_exists":false,"vector_count":0},"content_index":{"path":"/c","size_bytes":1},"index_location":null,"scan_paths":[{"path":"/h","exists":true}],"permissions":{"ok":true,"inaccessible":[]},"os":{"os":"linux","arch":"arm64"},"recent_errors":null})j"},
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h",true]],[true],["linux","arm64"]])j",
     R"j(OK {"version":"0.9.1","database":{"ok":true,"path":"/db","size_bytes":1,"files_indexed":2,"content_indexed":3,"last_updated":null,"last_full_reindex":null},"ocr":{"binary_found":true,"total_images":5,"ocr_completed":4},"hnsw":{"index_exists":false,"vector_count":0},"content_index":{"path":"/c","size_bytes":1},"index_location":null,"scan_paths":[{"path":"/h","exists":true}],"permissions":{"ok":true,"inaccessible":[]},"os":{"os":"linux","arch":"arm64"},"recent_errors":null})j"},
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h",true]],[true]])j",
     R"j(ERR invalid length 8, expected struct DoctorReport with 10 elements at line 1 column 94)j"},
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1]])j",
     R"j(ERR invalid length 6, expected struct DoctorReport with 10 elements at line 1 column 68)j"},
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h",true]],[true],["linux","arm64"],null,1])j",
     R"j(ERR trailing characters at line 1 column 118)j"},
    {R"j(["0.9.1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h",true]],[true],["linux","arm64"],null,])j",
     R"j(ERR trailing comma at line 1 column 118)j"},
    {R"j([])j",
     R"j(ERR invalid length 0, expected struct DoctorReport with 10 elements at line 1 column 2)j"},
    // arrays for the parts: all seven database values are needed; permissions may end after ok
    {R"j(["1",[true,"/db",1,2,3],[true,5,4],[false,0],["/c",1],null,[],[true],["l","a"]])j",
     R"j(ERR invalid length 5, expected struct DatabaseInfo with 7 elements at line 1 column 23)j"},
    {R"j(["1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[],[],["l","a"]])j",
     R"j(ERR invalid length 0, expected struct PermissionsInfo with 2 elements at line 1 column 74)j"},
    {R"j(["1",[true,"/db",1,2,3,null,null],[true,5,4],[false,0],["/c",1],null,[["/h"]],[true],["l","a"]])j",
     R"j(ERR invalid length 1, expected struct ScanPath with 2 elements at line 1 column 76)j"},

};

// One test walks every row, so the behaviours a failure belongs to are told by the row comments in
// kCases rather than by test names. Among the rows, the largest u64, 18446744073709551615, reads
// and is written back unchanged, while one more is taken as a floating-point number and refused.
// 12.0 is refused as a float too, though its value is whole. -1 is refused as an invalid value
// rather than an invalid type.
TEST(DoctorReport, ReadsAndWritesBackOrFailsWithTheEngineText) {
    // EXPECT_EQ rather than ASSERT_EQ keeps the loop going, so one run lists every failing row,
    // each with its input added to the message to tell the rows apart. The array-form rows show
    // that a nine-element array, lacking only recent_errors, reads. An eight-element one fails,
    // and its error still names ten elements. One element too many and a trailing comma both stop
    // at column 118, just after the tenth element. A repeated key fails even when both of its
    // values are null.
    for (const auto& c : kCases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// Checks what a written-back string cannot show directly. The scan paths keep the engine's order,
// and a repeated path is kept twice. Parts given as arrays and as objects may also be mixed inside
// one array-form report.
TEST(DoctorReport, KeepsScanPathsInTheEngineOrder) {
    // A nine-element array form: recent_errors is left out, permissions comes as an object holding
    // only ok, and the database array ends with last_full_reindex set to "t". The two adjacent raw
    // literals join into one string.
    auto r = varlo::parse_doctor_report(
        R"(["1",[true,"/db",1,2,3,null,"t"],[true,5,4],[false,0],["/c",1],"/i",)"
        R"([["/b",false],{"exists":true,"path":"/a"},["/b",true]],{"ok":true},["l","a"]])");
    // ASSERT stops the test here when reading failed, so the lines below never dereference a
    // result without a report; the error text is printed with the failure.
    ASSERT_TRUE(r.has_value()) << r.error();
    // The size is asserted before the three index reads below, which would otherwise read past the
    // end of a shorter vector.
    ASSERT_EQ(r->scan_paths.size(), 3u);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r->scan_paths[0], (varlo::ScanPath{"/b", false}));
    // The object entry lists exists before path, yet it gives the same kind of value as an array
    // entry; key order inside the object does not matter.
    EXPECT_EQ(r->scan_paths[1], (varlo::ScanPath{"/a", true}));
    // "/b" appears again with another exists value and stays as its own entry, so the list is
    // neither deduplicated nor sorted.
    EXPECT_EQ(r->scan_paths[2], (varlo::ScanPath{"/b", true}));
    // "/i" is the sixth element of the report array.
    EXPECT_EQ(r->index_location, "/i");
    // Leaving out the tenth element gives an empty optional, not an empty string.
    EXPECT_FALSE(r->recent_errors.has_value());
    // An object form of permissions without inaccessible gives an empty list, matching the table
    // row where such a list is written back as [].
    EXPECT_TRUE(r->permissions.inaccessible.empty());
    // The seventh and last database element fills last_full_reindex.
    EXPECT_EQ(r->database.last_full_reindex, "t");
}

}  // namespace
