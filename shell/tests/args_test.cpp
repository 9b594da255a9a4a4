// Command arguments: accepted shapes, and the failure texts that name the command and the key.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "shell/args.hpp"

namespace shell {
namespace {

// Every refusal names the key and the command, then says what was found and what was wanted, as
// the table below spells out.
TEST(CommandArgs, ReadsEachTypeAndExplainsRefusals) {
    auto args = *json::parse_value(R"({"query":"  a ","limit":30,"zero":0,"neg":-1,"frac":2.5,"str":"30",
        "null":null,"yes":true,"extra":{"x":[1]}})");
    EXPECT_EQ(*arg_text(args, "search", "query"), "  a ");
    EXPECT_EQ(*arg_u64(args, "search", "limit"), 30u);
    EXPECT_EQ(*arg_u64(args, "search", "zero"), 0u);
    EXPECT_EQ(*arg_bool(args, "search", "yes"), true);

    // One reader type covers all three kinds. The u64 and boolean readers are wrapped so that
    // success becomes a string, and the unary + turns each capture-less lambda into the function
    // pointer the table holds.
    struct Case {
        std::expected<std::string, std::string> (*read)(const json::Value&, std::string_view, std::string_view);
        const char* key;
        const char* failure;
    };
    auto text = [](const json::Value& a, std::string_view c, std::string_view k) { return arg_text(a, c, k); };
    auto u64 = [](const json::Value& a, std::string_view c, std::string_view k) {
        auto r = arg_u64(a, c, k);
        return r ? std::expected<std::string, std::string>(std::to_string(*r)) : std::unexpected(r.error());
    };
    auto boolean = [](const json::Value& a, std::string_view c, std::string_view k) {
        auto r = arg_bool(a, c, k);
        return r ? std::expected<std::string, std::string>(*r ? "true" : "false") : std::unexpected(r.error());
    };
    // A missing key, a negative or fractional number, a numeric string, null, a number read as
    // text and a nested object are each refused. The string "30" is refused as a u64 even though
    // its digits would fit.
    const Case cases[] = {
        {+u64, "missing", "invalid args `missing` for command `search`: command search missing required key missing"},
        {+u64, "neg", "invalid args `neg` for command `search`: invalid value: integer `-1`, expected u64"},
        {+u64, "frac", "invalid args `frac` for command `search`: invalid type: floating point `2.5`, expected u64"},
        {+u64, "str", "invalid args `str` for command `search`: invalid type: string \"30\", expected u64"},
        {+text, "null", "invalid args `null` for command `search`: invalid type: null, expected a string"},
        {+text, "limit", "invalid args `limit` for command `search`: invalid type: integer `30`, expected a string"},
        {+boolean, "query", "invalid args `query` for command `search`: invalid type: string \"  a \", expected a boolean"},
        {+boolean, "extra", "invalid args `extra` for command `search`: invalid type: map, expected a boolean"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto r = c.read(args, "search", c.key);
        // ASSERT stops at a case that unexpectedly succeeds, since r.error() could not be read
        // then.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.failure);
    }
}

}  // namespace
}  // namespace shell
