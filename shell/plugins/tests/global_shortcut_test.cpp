// HotKey texts and codes, and the registry: handlers, double registration, a grabber that cannot start.
#include "shell/plugins/global_shortcut.hpp"

#include <gtest/gtest.h>

namespace shell::plugins {
namespace {

// Stands in for the desktop's key grabber. Any hot key whose key is "Q" is refused as taken before
// anything is logged, and every other grab or ungrab is logged by its text. The two listeners sit
// in public fields, so a test can play the desktop's presses and late refusals by calling them
// directly. The log is not owned and must outlive the grabber.
class FakeGrabber : public KeyGrabber {
public:
    explicit FakeGrabber(std::vector<std::string>* log) : log_(log) {}
    std::expected<void, HotKeyRefusal> grab(const HotKey& s) override {
        if (s.key == "Q")
            return std::unexpected(HotKeyRefusal{HotKeyRefusal::Reason::taken, "Super+Q is grabbed by another application"});
        log_->push_back("grab " + s.text());
        return {};
    }
    void ungrab(const HotKey& s) override { log_->push_back("ungrab " + s.text()); }
    void set_listener(HotKeyHandler l) override { listener = std::move(l); }
    void set_refusal_listener(HotKeyRefusalHandler l) override { refusal_listener = std::move(l); }
    HotKeyHandler listener;
    HotKeyRefusalHandler refusal_listener;

private:
    std::vector<std::string>* log_;
};

TEST(GlobalShortcutRegistry, RoutesPressesAndRefusesDoubles) {
    std::vector<std::string> log, pressed;
    // Set by the factory when the registry starts a grabber. The registry owns that grabber, so
    // this pointer is only usable while `all` lives.
    FakeGrabber* grabber = nullptr;
    int made = 0;
    GlobalShortcuts all(
        [&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
            ++made;
            auto g = std::make_unique<FakeGrabber>(&log);
            grabber = g.get();
            return g;
        },
        [&](const HotKey& s, HotKeyState st) { pressed.push_back("fallback " + s.text() + (st == HotKeyState::pressed ? " down" : " up")); });
    // The expected message below shows that the text of the hot key made from this code pair reads
    // Super+Shift+F.
    auto hot = *hot_key_from_code(0x2200, 24);
    ASSERT_TRUE(all.register_shortcut(hot));
    ASSERT_TRUE(all.register_shortcut(*parse_hot_key("Alt+F1"), [&](const HotKey&, HotKeyState) { pressed.push_back("own"); }));
    // Two registrations made one grabber: the factory runs once and its grabber serves every later
    // shortcut.
    EXPECT_EQ(made, 1);
    // A second registration of the same hot key is refused by the registry itself with
    // Reason::refused and never reaches the grabber, as the log at the end shows.
    auto again = all.register_shortcut(hot);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "shortcut Super+Shift+F is already registered");
    EXPECT_EQ(again.error().reason, HotKeyRefusal::Reason::refused);
    // The fake grabber refuses Super+Q. Its reason and message come back unchanged, and the
    // registry keeps nothing registered for it.
    auto taken = all.register_shortcut(*parse_hot_key("Super+Q"));
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find("another application"), std::string::npos);
    EXPECT_EQ(taken.error().reason, HotKeyRefusal::Reason::taken);
    EXPECT_FALSE(all.is_registered(*parse_hot_key("Super+Q")));

    // A key registered without its own handler goes to the fallback for both the press and the
    // release. Alt+F1 goes to its own handler only.
    grabber->listener(hot, HotKeyState::pressed);
    grabber->listener(hot, HotKeyState::released);
    grabber->listener(*parse_hot_key("Alt+F1"), HotKeyState::pressed);
    grabber->listener(*parse_hot_key("Alt+F2"), HotKeyState::pressed);   // not registered: nothing
    EXPECT_EQ(pressed, (std::vector<std::string>{"fallback Super+Shift+F down", "fallback Super+Shift+F up", "own"}));

    // Unregistering ungrabs the key. A second attempt finds nothing and returns false.
    ASSERT_TRUE(all.unregister_shortcut(hot));
    EXPECT_FALSE(all.is_registered(hot));
    EXPECT_FALSE(all.unregister_shortcut(hot));
    // Neither the refused Super+Q nor the duplicate appears here, since neither was grabbed.
    EXPECT_EQ(log, (std::vector<std::string>{"grab Super+Shift+F", "grab Alt+F1", "ungrab Super+Shift+F"}));
}

// A grab that the desktop refuses after it answered: the shortcut is no longer registered, and the refusal goes
// to the one who registered it, or to standard error.
TEST(GlobalShortcutRegistry, ALateRefusalUnregistersAndIsTold) {
    std::vector<std::string> log, told;
    FakeGrabber* grabber = nullptr;
    // Only the factory is given, with no fallback handler.
    GlobalShortcuts all([&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
        auto g = std::make_unique<FakeGrabber>(&log);
        grabber = g.get();
        return g;
    });
    const HotKey hot = *parse_hot_key("Super+Shift+F"), other = *parse_hot_key("Alt+F1");
    // The empty second argument leaves no press handler; the third receives refusals that arrive
    // after the grab succeeded.
    ASSERT_TRUE(all.register_shortcut(hot, {}, [&](const HotKey& k, const HotKeyRefusal& r) {
        told.push_back(k.text() + ": " + r.message + (r.reason == HotKeyRefusal::Reason::taken ? " (taken)" : ""));
    }));
    ASSERT_TRUE(all.register_shortcut(other));
    // The registry must have installed its refusal listener on the grabber for late refusals to
    // reach it.
    ASSERT_TRUE(grabber->refusal_listener);
    grabber->refusal_listener(hot, HotKeyRefusal{HotKeyRefusal::Reason::taken, "declined, and taken"});
    EXPECT_EQ(told, std::vector<std::string>{"Super+Shift+F: declined, and taken (taken)"});
    EXPECT_FALSE(all.is_registered(hot));
    // The late refusal removed the entry, so the same key registers again without being taken for
    // a duplicate.
    ASSERT_TRUE(all.register_shortcut(hot));   // it may be asked for again

    ::testing::internal::CaptureStderr();
    // `other` has no refusal handler, so the message goes to standard error with the
    // "[global-shortcut]" prefix and a newline.
    grabber->refusal_listener(other, HotKeyRefusal{HotKeyRefusal::Reason::unavailable, "Alt+F1 is not bound"});
    // A default-made refusal for a key that is not registered writes nothing, which is why the
    // captured text holds a single line.
    grabber->refusal_listener(*parse_hot_key("Alt+F2"), HotKeyRefusal{});   // not registered: nothing
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[global-shortcut] Alt+F1 is not bound\n");
    EXPECT_FALSE(all.is_registered(other));
    // Only the first refusal reached the handler.
    EXPECT_EQ(told.size(), 1u);
}

TEST(GlobalShortcutRegistry, NoDisplayFailsEachRegistrationClearly) {
    int tried = 0;
    GlobalShortcuts all([&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
        ++tried;
        return std::unexpected(std::string("global shortcuts need an X display (none is open; Wayland has no global key grab)"));
    });
    // Asked first, the registry says why there are no shortcuts, so that a caller can go on without them.
    auto why = all.unavailable();
    // The factory's error text comes back as the reason.
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("X display"), std::string::npos);
    auto r = all.register_shortcut(*parse_hot_key("Super+Shift+F"));
    ASSERT_FALSE(r);
    // Registration fails with that same text and Reason::unavailable.
    EXPECT_EQ(r.error().message, *why);
    EXPECT_EQ(r.error().reason, HotKeyRefusal::Reason::unavailable);
    EXPECT_FALSE(all.is_registered(*parse_hot_key("Super+Shift+F")));
    // Asking unavailable() and then registering ran the factory once: the failure is kept and the
    // factory is not tried again.
    EXPECT_EQ(tried, 1);
}

TEST(GlobalShortcutRegistry, AvailableWhenTheGrabberStarts) {
    std::vector<std::string> log;
    GlobalShortcuts all([&]() -> std::expected<std::unique_ptr<KeyGrabber>, std::string> {
        return std::make_unique<FakeGrabber>(&log);
    });
    // An empty answer means the grabber started; it stays empty after a registration.
    EXPECT_FALSE(all.unavailable());
    ASSERT_TRUE(all.register_shortcut(*parse_hot_key("Super+Shift+F")));
    EXPECT_FALSE(all.unavailable());
    EXPECT_EQ(log, (std::vector<std::string>{"grab Super+Shift+F"}));
}

}  // namespace
}  // namespace shell::plugins
