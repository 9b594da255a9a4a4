// The validator engine: each validator of the sidecar scope against texts it must take and refuse, the
// dialect's edges, and long arguments.
#include <gtest/gtest.h>

#include <string>

#include "shell/scope.hpp"

namespace {

using shell::scope::Regex;

// One table row: a pattern, a text, and whether full_match must accept it. The text is a
// std::string so that rows can hold embedded NULs through the s suffix.
struct RegexCase {
    const char* pattern;
    std::string text;
    bool expected;
};

// gtest uses this to name a failing row. PrintToString quotes the text and escapes unprintable
// bytes, so NULs and line breaks show up readably.
void PrintTo(const RegexCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" vs " << testing::PrintToString(c.text);
}

class RegexMatch : public testing::TestWithParam<RegexCase> {};

// Every tabled pattern must compile. A compile failure stops the row with the engine's error text
// instead of passing as an expected mismatch.
TEST_P(RegexMatch, FullMatchAsTabled) {
    const RegexCase& c = GetParam();
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << re.error();
    EXPECT_EQ(re->full_match(c.text), c.expected) << c.pattern;
}

using namespace std::string_literals;

// Validators as a sidecar scope uses them. Matching covers the whole text, so "opener" fails
// against an alternation that contains "open".
INSTANTIATE_TEST_SUITE_P(Validators, RegexMatch, testing::Values(
    RegexCase{".+", "report 2024", true},
    RegexCase{".+", "ünïcödé 検索", true},
    RegexCase{".+", "", false},
    RegexCase{".+", "a\nb", false},   // "." stops at a line break
    RegexCase{".+", "a\rb", true},
    RegexCase{"\\d+", "30", true},
    RegexCase{"\\d+", "3O", false},
    RegexCase{"\\d+", "", false},
    RegexCase{"\\d+", "-1", false},
    RegexCase{"\\d+", "\xd9\xa3", false},   // an Arabic-Indic digit is not an ASCII digit
    RegexCase{"\\S+", "/home/u/a.txt", true},
    RegexCase{"\\S+", "/home/u/a b.txt", false},
    RegexCase{"\\S+", "a\xc2\xa0" "b", false},   // no-break space is white space
    RegexCase{"\\S+", "", false},
    RegexCase{"(open|finder|copy|preview|trash)", "finder", true},
    RegexCase{"(open|finder|copy|preview|trash)", "trash", true},
    RegexCase{"(open|finder|copy|preview|trash)", "opener", false},
    RegexCase{"(open|finder|copy|preview|trash)", "delete", false},
    RegexCase{"(open|finder|copy|preview|trash)", "", false},
    RegexCase{"(personal|full_home|everything)", "full_home", true},
    RegexCase{"(personal|full_home|everything)", "full", false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "/Users/me/Documents", true},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "~", true},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "~/Projects", true},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "/", false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "Documents", false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "./x", false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "/a\0b"s, false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "~\0"s, false},
    RegexCase{"^(/[^\\x00]+|~[^\\x00]*)$", "", false}));

// Edges of the dialect: an empty alternative matches the empty text, and nested stars and
// non-capturing groups are accepted. A "]" first in a class is literal, and "^" in mid-pattern is
// an anchor, so "a^b" can never match.
INSTANTIATE_TEST_SUITE_P(Dialect, RegexMatch, testing::Values(
    RegexCase{"a|", "", true},
    RegexCase{"(a*)*", "aaa", true},
    RegexCase{"(?:ab)+c?", "ababc", true},
    RegexCase{"(?:ab)+c?", "aba", false},
    RegexCase{"[a-c\\d]+", "ab12c", true},
    RegexCase{"[a-c\\d]+", "abd", false},
    RegexCase{"[]a]+", "]a]", true},
    RegexCase{"\\.", ".", true},
    RegexCase{"\\.", "x", false},
    RegexCase{"\\w+", "a_1", true},
    RegexCase{"\\W", "-", true},
    RegexCase{"x\\x41", "xA", true},
    RegexCase{"a^b", "ab", false},
    RegexCase{"é+", "ééé", true},
    RegexCase{".", "\xff", false}));   // text that is not UTF-8 never matches

// Each of these must be refused at compile time. They cover unbalanced groups or classes, a
// leading quantifier, counted repetition, short or bad hex escapes, unknown escapes, \S inside a
// class, a reversed range, inline flags and a lone trailing backslash.
TEST(RegexCompile, RefusesWhatTheDialectLacks) {
    for (const char* p : {"(a", "a)", "[a", "*a", "a{2}", "\\x0", "\\xZZ", "\\q", "[\\S]", "[z-a]", "(?i)a", "\\"})
        EXPECT_FALSE(Regex::compile(p)) << p;
}

// Texts of 4 << 20 bytes (4 MiB) check that matching finishes without exhausting the stack or
// taking time that grows faster than the text.
TEST(RegexMatch, VeryLongArgumentsNeitherCrashNorStall) {
    auto any = Regex::compile(".+");
    auto path = Regex::compile("^(/[^\\x00]+|~[^\\x00]*)$");
    ASSERT_TRUE(any && path);
    const std::string big(4 << 20, 'a');
    EXPECT_TRUE(any->full_match(big));
    EXPECT_TRUE(path->full_match("/" + big));
    // A NUL falls outside [^\x00] and sits before "$", so the same long path with one NUL appended
    // must be refused.
    EXPECT_FALSE(path->full_match("/" + big + '\0'));
}

}  // namespace
