// Shortcut texts and codes, and the registry: handlers, double registration, a grabber that cannot start.
#include "shell/plugins/global_shortcut.hpp"

#include <gtest/gtest.h>

namespace shell::plugins {
namespace {

TEST(ShortcutText, ParsesAndPrintsCanonically) {
    const std::pair<const char*, const char*> cases[] = {
        {"Super+Shift+F", "Super+Shift+F"},      {"shift+super+f", "Super+Shift+F"},
        {"Command+Shift+F", "Super+Shift+F"},    {"CommandOrControl+Space", "Control+Space"},
        {"Ctrl+Alt+F5", "Control+Alt+F5"},       {"Alt+KeyQ", "Alt+Q"},
        {"Super+Digit3", "Super+3"},             {"F24", "F24"},
        {"Control+Return", "Control+Enter"},
    };
    for (auto [in, out] : cases) {
        auto s = parse_shortcut(in);
        ASSERT_TRUE(s) << in << ": " << s.error();
        EXPECT_EQ(s->text(), out) << in;
    }
    for (const char* bad : {"", "Super+", "Hyper+F", "Super+Shift+FF", "F25", "F0", "Shift++"})
        EXPECT_FALSE(parse_shortcut(bad)) << bad;
}

TEST(ShortcutCode, TheDesktopHotKey) {
    auto s = shortcut_from_code(0x2200, 24);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text(), "Super+Shift+F");
    EXPECT_EQ(*s, *parse_shortcut("Super+Shift+F"));
    EXPECT_EQ(shortcut_id(0x2200, 24), 0x22000018u);
    EXPECT_EQ(shortcut_from_code(0x8, 19)->text(), "Control+A");
    EXPECT_EQ(shortcut_from_code(0x1, 14)->text(), "Alt+9");
    EXPECT_FALSE(shortcut_from_code(0x4000, 24));
    EXPECT_FALSE(shortcut_from_code(0x200, 45));
}

class FakeGrabber : public KeyGrabber {
public:
    explicit FakeGrabber(std::vector<std::string>* log) : log_(log) {}
    std::expected<void, std::string> grab(const Shortcut& s) override {
        if (s.key == "Q") return std::unexpected("Super+Q is grabbed by another application");
        log_->push_back("grab " + s.text());
        return {};
    }
    void ungrab(const Shortcut& s) override { log_->push_back("ungrab " + s.text()); }
    void set_listener(ShortcutHandler l) override { listener = std::move(l); }
    ShortcutHandler listener;

private:
    std::vector<std::string>* log_;
};

TEST(GlobalShortcutRegistry, RoutesPressesAndRefusesDoubles) {
    std::vector<std::string> log, pressed;
    FakeGrabber* grabber = nullptr;
    int made = 0;
    GlobalShortcuts all(
        [&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
            ++made;
            auto g = std::make_unique<FakeGrabber>(&log);
            grabber = g.get();
            return g;
        },
        [&](const Shortcut& s, ShortcutState st) { pressed.push_back("fallback " + s.text() + (st == ShortcutState::pressed ? " down" : " up")); });
    auto hot = *shortcut_from_code(0x2200, 24);
    ASSERT_TRUE(all.register_shortcut(hot));
    ASSERT_TRUE(all.register_shortcut(*parse_shortcut("Alt+F1"), [&](const Shortcut&, ShortcutState) { pressed.push_back("own"); }));
    EXPECT_EQ(made, 1);
    auto again = all.register_shortcut(hot);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "shortcut Super+Shift+F is already registered");
    auto taken = all.register_shortcut(*parse_shortcut("Super+Q"));
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("another application"), std::string::npos);
    EXPECT_FALSE(all.is_registered(*parse_shortcut("Super+Q")));

    grabber->listener(hot, ShortcutState::pressed);
    grabber->listener(hot, ShortcutState::released);
    grabber->listener(*parse_shortcut("Alt+F1"), ShortcutState::pressed);
    grabber->listener(*parse_shortcut("Alt+F2"), ShortcutState::pressed);   // not registered: nothing
    EXPECT_EQ(pressed, (std::vector<std::string>{"fallback Super+Shift+F down", "fallback Super+Shift+F up", "own"}));

    ASSERT_TRUE(all.unregister_shortcut(hot));
    EXPECT_FALSE(all.is_registered(hot));
    EXPECT_FALSE(all.unregister_shortcut(hot));
    EXPECT_EQ(log, (std::vector<std::string>{"grab Super+Shift+F", "grab Alt+F1", "ungrab Super+Shift+F"}));
}

TEST(GlobalShortcutRegistry, NoDisplayFailsEachRegistrationClearly) {
    int tried = 0;
    GlobalShortcuts all([&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
        ++tried;
        return std::unexpected(std::string("global shortcuts need an X display (none is open; Wayland has no global key grab)"));
    });
    // Asked first, the registry says why there are no shortcuts, so that a caller can go on without them.
    auto why = all.unavailable();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("X display"), std::string::npos);
    auto r = all.register_shortcut(*parse_shortcut("Super+Shift+F"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *why);
    EXPECT_FALSE(all.is_registered(*parse_shortcut("Super+Shift+F")));
    EXPECT_EQ(tried, 1);
}

TEST(GlobalShortcutRegistry, AvailableWhenTheGrabberStarts) {
    std::vector<std::string> log;
    GlobalShortcuts all([&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
        return std::make_unique<FakeGrabber>(&log);
    });
    EXPECT_FALSE(all.unavailable());
    ASSERT_TRUE(all.register_shortcut(*parse_shortcut("Super+Shift+F")));
    EXPECT_FALSE(all.unavailable());
    EXPECT_EQ(log, (std::vector<std::string>{"grab Super+Shift+F"}));
}

}  // namespace
}  // namespace shell::plugins
