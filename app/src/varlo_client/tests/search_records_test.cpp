// Search records: both forms, the missing, duplicate and type errors with their texts and positions, the
// written form, and skipping of deep unknown values.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "varlo_client/search_records.hpp"

namespace {

// One table row: a response text and the single outcome line outcome() must produce for it.
struct Case {
    // Raw text handed to the reader; it may be empty, whitespace only, cut short or carry trailing
    // characters.
    std::string_view input;
    // Either "OK " and the written-back JSON, or "ERR " and the reader's error text ending in its
    // line and column.
    std::string_view expected;
};

// Folds both results of a read into one string, so each table row is checked with a single
// comparison; the "OK "/"ERR " prefix keeps an error text from ever matching written JSON.
std::string outcome(std::string_view text) {
    auto r = varlo::parse_search_response(text);
    // The response is moved into the writer only on success, so r must not be read after this
    // line; on failure the error text is used as it stands.
    return r ? "OK " + varlo::search_response_to_json(std::move(*r)) : "ERR " + r.error();
}

// Expected texts are those of the reader the engine's records are defined by, position for position.
const Case kCases[] = {
    // a full answer, followed by a line end; written back in field order, escapes as the writer makes them
    {"{\"query\":\"q\",\"mode\":\"hybrid\",\"elapsed_ms\":7,\"total_results\":1,\"results\":[{\"path\":\"/home/u/notes \\\"v2\\\".md\",\"filename\":\"notes \\\"v2\\\".md\",\"score\":0.8125,\"match_type\":\"content\",\"size_bytes\":2048,\"modified\":\"2024-05-01T10:00:00Z\",\"file_type\":\"md\",\"content_snippet\":\"first line\\nsecond \\u00e9 café\\t/\",\"is_dir\":false,\"interactions\":2}]}\n",
     R"j(OK {"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/home/u/notes \"v2\".md","filename":"notes \"v2\".md","score":0.8125,"match_type":"content","size_bytes":2048,"modified":"2024-05-01T10:00:00Z","file_type":"md","content_snippet":"first line\nsecond é café\t/","is_dir":false,"interactions":2}]})j"},
    // the four optional fields absent: none, written as null; the integer score gets a point
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(OK {"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1.0,"match_type":"name","size_bytes":null,"modified":null,"file_type":null,"content_snippet":null,"is_dir":true,"interactions":0}]})j"},
    // keys in any order, unknown keys of any shape skipped
    {R"j({"results":[],"x":{"deep":[[[[[[1]]]]]]},"total_results":0,"elapsed_ms":3,"mode":"recent","query":""})j",
     R"j(OK {"query":"","mode":"recent","elapsed_ms":3,"total_results":0,"results":[]})j"},
    // the array form, for the response and for a result
    {R"j(["q","m",1,1,[["/p","p",0.5,"name",null,null,null,"s",false,1]]])j",
     R"j(OK {"query":"q","mode":"m","elapsed_ms":1,"total_results":1,"results":[{"path":"/p","filename":"p","score":0.5,"match_type":"name","size_bytes":null,"modified":null,"file_type":null,"content_snippet":"s","is_dir":false,"interactions":1}]})j"},
    {R"j(["q","m",1,1])j",
     R"j(ERR invalid length 4, expected struct SearchResponse with 5 elements at line 1 column 13)j"},
    {R"j(["q","m",1,1,[["/p","p",0.5,"name",null,null,null,null,false]]])j",
     R"j(ERR invalid length 9, expected struct SearchResult with 10 elements at line 1 column 61)j"},
    {R"j(["q","m",1,1,[],null])j",
     R"j(ERR trailing characters at line 1 column 17)j"},
    {R"j(["q","m",1,1,[],])j",
     R"j(ERR trailing comma at line 1 column 17)j"},
    // whole-text rules
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0}]} {})j",
     R"j(ERR trailing characters at line 1 column 166)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0}]}x)j",
     R"j(ERR trailing characters at line 1 column 165)j"},
    {R"j()j",
     R"j(ERR EOF while parsing a value at line 1 column 0)j"},
    {" \r\n\t",
     R"j(ERR EOF while parsing a value at line 2 column 1)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0)j",
     R"j(ERR EOF while parsing an object at line 1 column 161)j"},
    {R"j({"query":"q)j",
     R"j(ERR EOF while parsing a string at line 1 column 11)j"},
    {R"j(null)j",
     R"j(ERR invalid type: null, expected struct SearchResponse at line 1 column 4)j"},
    {R"j("text")j",
     R"j(ERR invalid type: string "text", expected struct SearchResponse at line 1 column 6)j"},
    // missing fields are looked for in field order
    {R"j({"results":[]})j",
     R"j(ERR missing field `query` at line 1 column 14)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true}]})j",
     R"j(ERR missing field `interactions` at line 1 column 145)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","interactions":0}]})j",
     R"j(ERR missing field `is_dir` at line 1 column 148)j"},
    // a key differing by case is another key
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"Path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(ERR missing field `path` at line 1 column 162)j"},
    // a repeated key fails, even with an equal value or after null
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(ERR duplicate field `path` at line 1 column 92)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","size_bytes":null,"size_bytes":null,"is_dir":true,"interactions":0}]})j",
     R"j(ERR duplicate field `size_bytes` at line 1 column 161)j"},
    // field types
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":3.0,"results":[]})j",
     R"j(ERR invalid type: floating point `3`, expected u64 at line 1 column 58)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":-1,"results":[]})j",
     R"j(ERR invalid value: integer `-1`, expected u64 at line 1 column 57)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":1e2,"results":[]})j",
     R"j(ERR invalid type: floating point `100`, expected u64 at line 1 column 58)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":18446744073709551616,"results":[]})j",
     R"j(ERR invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 75)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":"3","results":[]})j",
     R"j(ERR invalid type: string "3", expected u64 at line 1 column 58)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":4294967296}]})j",
     R"j(ERR invalid value: integer `4294967296`, expected u32 at line 1 column 170)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":-4}]})j",
     R"j(ERR invalid value: integer `-4`, expected u32 at line 1 column 162)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":1,"interactions":0}]})j",
     R"j(ERR invalid type: integer `1`, expected a boolean at line 1 column 141)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":"1","match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(ERR invalid type: string "1", expected f64 at line 1 column 112)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":null,"match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(ERR invalid type: null, expected f64 at line 1 column 113)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":0,"results":null})j",
     R"j(ERR invalid type: null, expected a sequence at line 1 column 71)j"},
    {R"j({"query":"q","mode":"m","elapsed_ms":1,"total_results":0,"results":{}})j",
     R"j(ERR invalid type: map, expected a sequence at line 1 column 67)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[7]})j",
     R"j(ERR invalid type: integer `7`, expected struct SearchResult at line 1 column 74)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":["p"],"score":1,"match_type":"name","is_dir":true,"interactions":0}]})j",
     R"j(ERR invalid type: sequence, expected a string at line 1 column 97)j"},
    {R"j({"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1,"match_type":"a\u0000b","is_dir":true,"interactions":0}]})j",
     R"j(OK {"query":"q","mode":"hybrid","elapsed_ms":7,"total_results":1,"results":[{"path":"/p","filename":"p","score":1.0,"match_type":"a\u0000b","size_bytes":null,"modified":null,"file_type":null,"content_snippet":null,"is_dir":true,"interactions":0}]})j"},
    // escapes and positions on later lines
    {"{\n  \"query\": \"\\uD83D\\uDE00\",\n  \"mode\": \"\\q\"\n}",
     R"j(ERR invalid escape at line 3 column 13)j"},
    {"{\n  \"query\": \"a\",\n  \"mode\": \"\\uD83D\"\n}",
     R"j(ERR unexpected end of hex escape at line 3 column 18)j"},

};

TEST(SearchResponse, ReadsAndWritesBackOrFailsWithTheEngineText) {
    // EXPECT rather than ASSERT, so every failing row is reported in one run, each with its input
    // since rows carry no name.
    for (const auto& c : kCases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

// One result complete in its required fields, left open on an unknown "extra" key so a test can
// append any value there and close the result itself.
const std::string kOne =
    R"({"path":"/p","filename":"p","score":1,"match_type":"name","is_dir":true,"interactions":0,"extra":)";

// The value under "extra" nests 200 arrays, deeper than the reader's nesting budget; the trailing
// "}]}" closes the result, the results array and the response, so the read must succeed with the
// unknown value skipped.
TEST(SearchResponse, SkipsUnknownValuesDeeperThanTheNestingBudget) {
    std::string text = R"({"query":"q","mode":"m","elapsed_ms":1,"total_results":1,"results":[)" + kOne +
                       std::string(200, '[') + std::string(200, ']') + "}]}";
    // Skipping the deep value must not derail the read: exactly one result follows, with its known
    // fields intact.
    auto r = varlo::parse_search_response(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_EQ(r->results[0].path, "/p");

    // An endless run of brackets is an error text, not a stack overflow.
    std::string flood = R"({"query":"q","x":)" + std::string(10u << 20, '[');
    // 10u << 20 is 10485760 opening brackets after a 17-character prefix, never closed; the whole
    // text is consumed and the error points at its last column, flood.size(), rather than failing
    // partway through.
    EXPECT_EQ(outcome(flood), "ERR EOF while parsing a list at line 1 column " + std::to_string(flood.size()));
}

// Values arrive in their C++ types, each at the edge of its range: one more than these maxima
// fails in the table above (4294967296 for a u32, 18446744073709551616 for a u64).
TEST(SearchResponse, ValuesAreReadByType) {
    auto r = varlo::parse_search_response(
        R"({"query":"caf\u00e9","mode":"recent","elapsed_ms":18446744073709551615,"total_results":2,"results":[)"
        R"({"path":"/a\nb","filename":"b","score":-2,"match_type":"m","size_bytes":0,"modified":null,)"
        R"("content_snippet":"\"x\"","is_dir":false,"interactions":4294967295}]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->query, "café");
    // The u64 maximum still reads as an integer; one more would be read as a float and rejected.
    EXPECT_EQ(r->elapsed_ms, 18446744073709551615u);
    const auto& hit = r->results.at(0);
    EXPECT_EQ(hit.path, "/a\nb");
    // An integer in a floating field is accepted; the written form of such a score gains a point,
    // as "score":1 becomes 1.0 in the table.
    EXPECT_EQ(hit.score, -2.0);
    // A present 0 is a value, distinct from absence.
    EXPECT_EQ(hit.size_bytes, 0u);
    // An explicit null and, on the next line, an absent key both leave the optional field empty.
    EXPECT_FALSE(hit.modified.has_value());
    EXPECT_FALSE(hit.file_type.has_value());
    // The escaped quotes come back as plain quote characters.
    EXPECT_EQ(hit.content_snippet, "\"x\"");
    // The u32 maximum, 4294967295, is the largest count of interactions accepted.
    EXPECT_EQ(hit.interactions, 4294967295u);
}

// The texts live in one block that the response holds: a copy keeps them after the original is gone, and texts
// made only of escapes fill the block to its last byte without passing it (the sanitizer build checks).
TEST(SearchResponse, TextsOutliveTheReadingAndFillTheirBlockExactly) {
    // Lives outside the block below, so it is read after both the input text and the first
    // response are gone.
    std::optional<varlo::SearchResponse> copy;
    {
        // Each text is written with escapes, so its decoded bytes differ from the input's bytes
        // and cannot simply point into the input.
        std::string text = R"({"query":"\u00e9\ud83d\ude00\n","mode":"\"\\\/","elapsed_ms":1,"total_results":1,"results":[)"
                           R"({"path":"\u0041","filename":"x","score":1,"match_type":"","is_dir":false,"interactions":0}]})";
        auto r = varlo::parse_search_response(text);
        ASSERT_TRUE(r.has_value()) << r.error();
        // The copy is taken while the first response still exists; the checks below read only the
        // copy, after the scope has ended.
        copy = *r;
        // Overwriting with the same number of '#' characters means any text still pointing into
        // the input would show '#' in the checks below instead of the expected characters.
        text.assign(text.size(), '#');  // neither the text nor the first record is needed any more
    }
    EXPECT_EQ(copy->query, "é😀\n");
    // The escape \/ decodes to a plain slash, so the mode is three characters: quote, backslash,
    // slash.
    EXPECT_EQ(copy->mode, "\"\\/");
    EXPECT_EQ(copy->results.at(0).path, "A");
    // An empty text stays empty rather than missing.
    EXPECT_EQ(copy->results.at(0).match_type, "");

    // The longest decoded texts a text of this length can hold: nothing but texts, every byte of them kept.
    std::string only_texts = R"(["\u00e9","\u00e9",0,0,[]])";
    auto r = varlo::parse_search_response(only_texts);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->query, "é");
    EXPECT_EQ(varlo::search_response_to_json(std::move(*r)),
              R"({"query":"é","mode":"é","elapsed_ms":0,"total_results":0,"results":[]})");
}

}  // namespace
