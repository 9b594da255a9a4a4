// Reading page calls and writing the scripts that answer them.
#include <gtest/gtest.h>

#include "shell/wire.hpp"

namespace shell {
namespace {

// One row of the table below: the raw text, whether parse_page_call accepts it, the id expected on
// the call or on its error, and the command, which is read only for accepted rows.
struct CallCase {
    const char* text;
    bool ok;
    std::optional<std::int64_t> id;   // for failures: whether the page can still be answered
    const char* cmd;
};

// Accepted rows always come back with args as an object, so missing and null args both count as
// one; refused rows keep the id wherever it could still be read, and give none where it was
// absent, a string or not a whole number.
TEST(PageCall, ReadsWellFormedCallsAndRefusesTheRest) {
    const CallCase cases[] = {
        {R"({"id":1,"cmd":"search","args":{"query":"a"}})", true, 1, "search"},
        {R"({"id":7,"cmd":"get_theme"})", true, 7, "get_theme"},
        {R"({"id":7,"cmd":"get_theme","args":null})", true, 7, "get_theme"},
        {R"({"id":-3,"cmd":"plugin:window|start_dragging","args":{}})", true, -3, "plugin:window|start_dragging"},
        {R"({"id":2.0,"cmd":"x","args":{}})", true, 2, "x"},
        {"not json", false, std::nullopt, nullptr},
        {"[1,2]", false, std::nullopt, nullptr},
        {R"({"cmd":"search"})", false, std::nullopt, nullptr},
        {R"({"id":"1","cmd":"search"})", false, std::nullopt, nullptr},
        {R"({"id":1.5,"cmd":"search"})", false, std::nullopt, nullptr},
        {R"({"id":9007199254740993,"cmd":"search"})", false, std::nullopt, nullptr},
        {R"({"id":4})", false, 4, nullptr},
        {R"({"id":4,"cmd":""})", false, 4, nullptr},
        {R"({"id":5,"cmd":"search","args":[1]})", false, 5, nullptr},
        {R"({"id":5,"cmd":"search","args":"x"})", false, 5, nullptr},
    };
    // SCOPED_TRACE puts the row's text into any failure message, so a broken row can be told from
    // the others.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_page_call(c.text);
        // ASSERT leaves the whole test at the first row with the wrong outcome, because reading
        // r-> or r.error() on the wrong side would not be valid.
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            // Every accepted row has an id, so dereferencing it here holds.
            EXPECT_EQ(r->id, *c.id);
            EXPECT_EQ(r->cmd, c.cmd);
            EXPECT_TRUE(r->args.is_object());
        } else {
            // The optional is compared whole: std::nullopt on both sides where the text gave no
            // usable id.
            EXPECT_EQ(r.error().id, c.id);
            EXPECT_FALSE(r.error().reason.empty());
        }
    }
}

TEST(PageCall, HostileSizesAreRefusedWithoutCrashing) {
    // 100000 unclosed brackets nested under args must be refused as an error rather than crashing
    // the parser.
    std::string deep(100000, '[');
    EXPECT_FALSE(parse_page_call(R"({"id":1,"cmd":"x","args":{"a":)" + deep).has_value());

    // The string alone is max_message_bytes long, so with its wrapper the message is over the
    // limit, and this is the reason given.
    std::string huge = R"({"id":1,"cmd":"x","args":{"a":")" + std::string(max_message_bytes, 'a') + "\"}}";
    auto r = parse_page_call(huge);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().reason, "message too large");

    // A 1000-character command is refused, yet the id 1 is still read from it, so the page can be
    // answered.
    std::string long_cmd = R"({"id":1,"cmd":")" + std::string(1000, 'c') + "\"}";
    EXPECT_EQ(parse_page_call(long_cmd).error().id, 1);
}

// The prefix is matched case-sensitively, and both the plugin and the command after the bar must
// be non-empty.
TEST(PageCall, SplitsPluginCommands) {
    auto pc = split_plugin_command("plugin:opener|open_path");
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->plugin, "opener");
    EXPECT_EQ(pc->command, "open_path");
    for (const char* bad : {"search", "plugin:opener", "plugin:|x", "plugin:x|", "Plugin:a|b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(split_plugin_command(bad));
    }
}

// Each script checks that window.__SHELL__ exists before calling it, and puts the value in as
// JSON: the quote is escaped, while "</script>" is left as written.
TEST(Scripts, AnswersAndEventsAreJsonInsideTheBridgeCall) {
    EXPECT_EQ(settle_script(3, true, json::Object{{"a", json::Value("x\"</script>")}}),
              R"(window.__SHELL__&&window.__SHELL__.settle(3,true,{"a":"x\"</script>"});)");
    EXPECT_EQ(settle_script(4, false, json::Value("command x not found")),
              R"(window.__SHELL__&&window.__SHELL__.settle(4,false,"command x not found");)");
    EXPECT_EQ(emit_script("index-sync", json::Value("syncing")),
              R"(window.__SHELL__&&window.__SHELL__.emit("index-sync","syncing");)");
}

TEST(Scripts, WrittenJsonTextGoesIntoTheBridgeCallAsItIs) {
    // Keys keep the order they were written in; a "</script>" and the line and paragraph separators (valid in
    // JavaScript strings since ES2019) stay as the writer left them, in a script that no HTML surrounds.
    const std::string text = R"({"z":1,"a":"x\"</script>)" "\u2028\u2029" R"("})";
    EXPECT_EQ(settle_script(5, true, JsonText::from_writer(text)),
              "window.__SHELL__&&window.__SHELL__.settle(5,true," + text + ");");
    // A json::Object is written out with its keys sorted, so z comes after a, unlike the writer's
    // text, which keeps its own order.
    Answer value = json::Object{{"z", 1}, {"a", "b"}};
    EXPECT_EQ(value.json(), R"({"a":"b","z":1})");
    // text() is null for an answer built from a json value.
    EXPECT_EQ(value.text(), nullptr);
    EXPECT_EQ(Answer(JsonText::from_writer(text)).json(), text);
}

// A delivery holds the value already written as JSON, and delivery_script must build the same
// string that settle_script or emit_script builds directly.
TEST(Scripts, ADeliveryCarriesTheValueAsTextAndMakesTheSameScript) {
    const std::string text = R"({"z":1,"a":"x\"</script>)" "\u2028" R"("})";
    struct Case {
        BridgeDelivery delivery;
        std::string json;
        std::string script;
    };
    const Case cases[] = {
        {settle_delivery(5, true, JsonText::from_writer(text)), text, settle_script(5, true, JsonText::from_writer(text))},
        {settle_delivery(-2, false, json::Value("no")), R"("no")", settle_script(-2, false, json::Value("no"))},
        {emit_delivery("index-sync", json::Object{{"b", 1}, {"a", nullptr}}), R"({"a":null,"b":1})",
         emit_script("index-sync", json::Object{{"b", 1}, {"a", nullptr}})},
        {emit_delivery("win\"dow:focus", nullptr), "null", emit_script("win\"dow:focus", nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(c.delivery.json, c.json);
        EXPECT_EQ(delivery_script(c.delivery), c.script);
    }
}

// The label and version go in as JSON string literals, so the quote and the newline in the label
// come out escaped.
TEST(Scripts, BridgeScriptQuotesTheLabelAndVersion) {
    std::string s = bridge_script("ma\"in\n", "0.1.0");
    EXPECT_NE(s.find(R"("ma\"in\n")"), std::string::npos);
    EXPECT_NE(s.find(R"("0.1.0")"), std::string::npos);
    EXPECT_NE(s.find("data-shell-drag-region"), std::string::npos);
    // The development server's origin is admitted only where one is given.
    EXPECT_EQ(s.find("location.origin"), std::string::npos);
    // Given a development origin, the script checks location.origin against that exact string.
    EXPECT_NE(bridge_script("main", "0.1.0", "http://localhost:1420").find(R"(location.origin !== "http://localhost:1420")"),
              std::string::npos);
}

// The settings object is written into a frozen property of the bridge object, and any value that
// is not an object is written as an empty object instead.
TEST(Scripts, BridgeScriptHandsThePageTheBuildSettingsAsAFrozenObject) {
    const json::Value settings = json::Object{{"repositoryUrl", "https://code.example/a\"b</script>"}};
    EXPECT_NE(bridge_script("main", "0.1.0", {}, settings)
                  .find(R"(defineProperty(shell, 'settings', { value: Object.freeze({"repositoryUrl":"https://code.example/a\"b</script>"}))"),
              std::string::npos);
    // Anything but an object is no settings at all.
    for (const json::Value& none : {json::Value(), json::Value("x"), json::Value(json::Array{})})
        EXPECT_NE(bridge_script("main", "0.1.0", {}, none).find("value: Object.freeze({})"), std::string::npos);
}

}  // namespace
}  // namespace shell
