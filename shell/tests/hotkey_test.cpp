// The hot key's text form and its code form.
#include "shell/hotkey.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Parsing ignores case and modifier order, and accepts aliases: Command gives Super,
// CommandOrControl gives Control, KeyQ gives Q, Digit3 gives 3, Return gives Enter. Printing uses
// one fixed modifier order.
TEST(HotKeyText, ParsesAndPrintsCanonically) {
    const std::pair<const char*, const char*> cases[] = {
        {"Super+Shift+F", "Super+Shift+F"},      {"shift+super+f", "Super+Shift+F"},
        {"Command+Shift+F", "Super+Shift+F"},    {"CommandOrControl+Space", "Control+Space"},
        {"Ctrl+Alt+F5", "Control+Alt+F5"},       {"Alt+KeyQ", "Alt+Q"},
        {"Super+Digit3", "Super+3"},             {"F24", "F24"},
        {"Control+Return", "Control+Enter"},
    };
    for (auto [in, out] : cases) {
        auto s = parse_hot_key(in);
        ASSERT_TRUE(s) << in << ": " << s.error();
        EXPECT_EQ(s->text(), out) << in;
    }
    // Refused: empty text or parts, an unknown modifier, a multi-letter key, and function keys
    // outside F1–F24.
    for (const char* bad : {"", "Super+", "Hyper+F", "Super+Shift+FF", "F25", "F0", "Shift++"})
        EXPECT_FALSE(parse_hot_key(bad)) << bad;
}

TEST(HotKeyCode, TheDesktopHotKey) {
    // A hot key built from modifier and key codes equals the parsed text form.
    auto s = hot_key_from_code(0x2200, 24);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text(), "Super+Shift+F");
    EXPECT_EQ(*s, *parse_hot_key("Super+Shift+F"));
    EXPECT_EQ(s->key_code(), 24u);
    // The expected id is the modifier code 0x2200 in the upper 16 bits and the key code 24 (0x18)
    // in the lower bits.
    EXPECT_EQ(s->id(), 0x22000018u);
    // The named keys have no code, and so no identifier.
    EXPECT_FALSE(parse_hot_key("Super+Space")->id());
    EXPECT_EQ(hot_key_from_code(0x8, 19)->text(), "Control+A");
    EXPECT_EQ(hot_key_from_code(0x1, 14)->text(), "Alt+9");
    // A modifier code or key code outside the known set gives no hot key.
    EXPECT_FALSE(hot_key_from_code(0x4000, 24));
    EXPECT_FALSE(hot_key_from_code(0x200, 45));
}

}  // namespace
}  // namespace shell
