// Index status: the three named fields, the extra keys kept in key order, the object-only form, and the
// nesting budget that extra values count against.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "varlo_client/index_status.hpp"

namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

std::string outcome(std::string_view text) {
    auto r = varlo::parse_index_status(text);
    return r ? "OK " + varlo::index_status_to_json(std::move(*r)) : "ERR " + r.error();
}

// Expected texts are those of the reader the engine's records are defined by, position for position.
const Case kCases[] = {
    // an empty object: three nones, no extra keys
    {R"j({})j",
     R"j(OK {"files_indexed":null,"content_indexed":null,"last_sync":null})j"},
    // extra keys are kept, sorted by key bytes, nested objects too; numbers keep their kind
    {R"j({"files_indexed":10,"b":{"z":1,"y":[true,null]},"a":"t","B":-3,"ab":1.50,"\u00e9":0})j",
     R"j(OK {"files_indexed":10,"content_indexed":null,"last_sync":null,"B":-3,"a":"t","ab":1.5,"b":{"y":[true,null],"z":1},"é":0})j"},
    {R"j({"last_sync":"2024-05-01T10:00:00Z","content_indexed":3,"x":-0,"y":1e16,"z":12345678901234567890123})j",
     R"j(OK {"files_indexed":null,"content_indexed":3,"last_sync":"2024-05-01T10:00:00Z","x":-0.0,"y":1e16,"z":1.2345678901234568e22})j"},
    // a key differing from a named one by case is an extra key
    {R"j({"Last_sync":"x","files_indexed":null})j",
     R"j(OK {"files_indexed":null,"content_indexed":null,"last_sync":null,"Last_sync":"x"})j"},
    // a named key twice fails, even after null; another key twice keeps its last value
    {R"j({"files_indexed":1,"files_indexed":1})j",
     R"j(ERR duplicate field `files_indexed` at line 1 column 34)j"},
    {R"j({"last_sync":null,"last_sync":"x"})j",
     R"j(ERR duplicate field `last_sync` at line 1 column 29)j"},
    {R"j({"k":1,"k":[2],"k":{"b":1,"b":2}})j",
     R"j(OK {"files_indexed":null,"content_indexed":null,"last_sync":null,"k":{"b":2}})j"},
    // field types
    {R"j({"files_indexed":12.0})j",
     R"j(ERR invalid type: floating point `12`, expected u64 at line 1 column 21)j"},
    {R"j({"files_indexed":-1})j",
     R"j(ERR invalid value: integer `-1`, expected u64 at line 1 column 19)j"},
    {R"j({"content_indexed":"3"})j",
     R"j(ERR invalid type: string "3", expected u64 at line 1 column 22)j"},
    {R"j({"last_sync":5})j",
     R"j(ERR invalid type: integer `5`, expected a string at line 1 column 14)j"},
    // only the object form
    {R"j([])j",
     R"j(ERR invalid type: sequence, expected struct IndexStatus at line 1 column 0)j"},
    {R"j([1,2,3])j",
     R"j(ERR invalid type: sequence, expected struct IndexStatus at line 1 column 0)j"},
    {R"j(null)j",
     R"j(ERR invalid type: null, expected struct IndexStatus at line 1 column 4)j"},
    {R"j(7)j",
     R"j(ERR invalid type: integer `7`, expected struct IndexStatus at line 1 column 1)j"},
    // extra values must be JSON, within range
    {R"j({"x":1e400})j",
     R"j(ERR number out of range at line 1 column 10)j"},
    {R"j({"x":[1,]})j",
     R"j(ERR trailing comma at line 1 column 9)j"},
    {R"j({"x":"\uDC00"})j",
     R"j(ERR lone leading surrogate in hex escape at line 1 column 12)j"},
    {R"j({"x":nul})j",
     R"j(ERR expected ident at line 1 column 9)j"},
    // whole text
    {"{\"files_indexed\":1}\n",
     R"j(OK {"files_indexed":1,"content_indexed":null,"last_sync":null})j"},
    {R"j({"files_indexed":1} 2)j",
     R"j(ERR trailing characters at line 1 column 21)j"},
    {R"j({"files_indexed":1)j",
     R"j(ERR EOF while parsing an object at line 1 column 18)j"},
    {R"j()j",
     R"j(ERR EOF while parsing a value at line 1 column 0)j"},

};

TEST(IndexStatus, ReadsAndWritesBackOrFailsWithTheEngineText) {
    for (const auto& c : kCases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

TEST(IndexStatus, ExtraValuesTakeLevelsOfTheNestingBudget) {
    auto nested = [](int n) {
        auto k = static_cast<std::size_t>(n);
        return R"({"x":)" + std::string(k, '[') + std::string(k, ']') + "}";
    };
    EXPECT_TRUE(varlo::parse_index_status(nested(126)).has_value());
    EXPECT_EQ(outcome(nested(127)), "ERR recursion limit exceeded at line 1 column 132");
    EXPECT_EQ(outcome(nested(130)), "ERR recursion limit exceeded at line 1 column 132");
}

TEST(IndexStatus, ExtraValuesKeepTheirKinds) {
    auto r = varlo::parse_index_status(R"({"files_indexed":10,"u":3,"i":-3,"f":1.50,"o":{"z":[]},"n":null})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->files_indexed, 10u);
    EXPECT_FALSE(r->content_indexed.has_value());
    const auto& x = r->extra_fields;
    ASSERT_EQ(x.size(), 5u);
    EXPECT_TRUE(x.at("u").is_u64());
    EXPECT_TRUE(x.at("i").is_i64());
    EXPECT_EQ(x.at("f"), json::Value(1.5));
    EXPECT_TRUE(x.at("o").find("z")->is_array());
    EXPECT_TRUE(x.at("n").is_null());
}

}  // namespace
