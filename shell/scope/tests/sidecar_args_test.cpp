// The sidecar argument scope: reading entries, matching command lines, and the failure texts.
#include <gtest/gtest.h>

#include "shell/scope.hpp"

namespace {

using json::Array;
using json::Object;
using json::Value;
using shell::scope::SidecarScope;

// Builds a validator argument in the shape from_json reads: an object with a "validator" key.
Value validator(const char* re) { return Object{{"validator", re}}; }
// The defaults give every test entry the same program name and sidecar flag, so the entries differ
// only in their arguments.
Value entry(Array args, const char* name = "binaries/engine", bool sidecar = true) {
    return Object{{"args", std::move(args)}, {"name", name}, {"sidecar", sidecar}};
}

// The two search entries differ only at position 2. One takes any non-empty query and the other
// only the empty text, so together they admit any query.
SidecarScope small_scope() {
    auto s = SidecarScope::from_json({
        entry({"search", validator(".+"), "--limit", validator("\\d+")}),
        entry({"search", "", "--limit", validator("\\d+")}),
        entry({"config", "set-key", validator(".+")}),
        entry({"status"}),
    });
    // EXPECT_TRUE is used here because gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_TRUE(s) << s.error();
    return *s;
}

TEST(SidecarScope, MatchesCommandLinesAsTabled) {
    const SidecarScope s = small_scope();
    struct {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{"search", "query", "--limit", "30"}, true},
        {{"search", "", "--limit", "20"}, true},
        {{"search", "query", "--limit", "2x"}, false},
        {{"search", "query", "--limit"}, false},
        {{"search", "query", "--limit", "30", "--extra"}, false},
        {{"status"}, true},
        {{"Status"}, false},
        {{}, false},
        {{"config", "set-key", "sk-123"}, true},
    };
    // Every case uses the configured name and flag, so only the argument list decides the outcome.
    for (const auto& c : cases) EXPECT_EQ(s.check("binaries/engine", true, c.args).has_value(), c.expected);
}

// An entry applies only when both its name and its sidecar flag equal the request's.
TEST(SidecarScope, NameAndSidecarFlagMustAgree) {
    const SidecarScope s = small_scope();
    EXPECT_FALSE(s.check("binaries/other", true, {"status"}));
    EXPECT_FALSE(s.check("binaries/engine", false, {"status"}));
}

// "argument 3": the config entry accepts two arguments, then "" fails ".+". Five arguments match
// no entry's count, so the count message appears, and an unknown name gives the name message.
TEST(SidecarScope, FailuresNameThePositionButNeverTheValue) {
    const SidecarScope s = small_scope();
    auto r = s.check("binaries/engine", true, {"config", "set-key", ""});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "argument 3 of \"binaries/engine\" is not allowed by the scope");
    r = s.check("binaries/engine", true, {"search", "top-secret", "--limit", "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("top-secret"), std::string::npos);
    EXPECT_NE(r.error().find("argument 4"), std::string::npos);
    r = s.check("binaries/engine", true, {"a", "b", "c", "d", "e"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("5 arguments"), std::string::npos);
    r = s.check("binaries/nope", true, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("\"binaries/nope\""), std::string::npos);
}

// Each set must make from_json fail: no name, "args" not a list, a number as an argument, a
// validator that does not compile, and a non-boolean "sidecar".
TEST(SidecarScope, RefusesMalformedEntries) {
    const std::vector<Value> bad[] = {
        {Object{{"args", Array{}}}},
        {Object{{"name", "x"}, {"args", "search"}}},
        {Object{{"name", "x"}, {"args", Array{Value(3)}}}},
        {Object{{"name", "x"}, {"args", Array{validator("(")}}}},
        {Object{{"name", "x"}, {"sidecar", "yes"}}},
    };
    for (const auto& b : bad) EXPECT_FALSE(SidecarScope::from_json(b));
}

}  // namespace
