// The context thread: its stack and name, and the end of the process when the context cannot be built.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "varlo_context/app_context.hpp"
#include "varlo_context/context_thread.hpp"

namespace {

// The lambda runs on the started thread and records what that thread reports about itself; the
// assertions read stack and name only after run_on_thread returns, so they rely on the lambda
// having finished by then.
TEST(ContextThread, RunsWithAnEightMebibyteStackAndItsName) {
    std::size_t stack = 0;
    char name[32] = {};
    auto r = varlo::run_on_thread(varlo::context_thread_stack, "gen-app-context", [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(r) << r.error();
    // Greater-or-equal rather than equal, since the size a thread reports may be larger than the
    // size it asked for.
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    EXPECT_STREQ(name, "gen-app-context");
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
    bool ran = false;
    // A stack of 2^60 bytes is far beyond what thread creation can provide, so the call has to
    // fail before the lambda runs and ran stays false.
    auto r = varlo::run_on_thread(std::size_t{1} << 60, "too-big", [&] { ran = true; });
    EXPECT_FALSE(r);
    EXPECT_FALSE(ran);
}

TEST(ContextThread, HandsTheBuiltContextToTheCaller) {
    const shell::AppContext ctx = varlo::build_app_context_on_thread(varlo::embedded_assets());
    EXPECT_EQ(ctx.identifier, "com.ostrel.varlo");
    EXPECT_EQ(ctx.windows.size(), 2u);
    EXPECT_TRUE(ctx.authority);
    EXPECT_TRUE(ctx.assets);
}

class ContextThreadDeath : public testing::Test {
protected:
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // process, which gtest recommends once threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The builder's error text follows a fixed prefix; the regex anchors that prefix at the start of
// the captured stderr, with its brackets escaped.
TEST_F(ContextThreadDeath, AFailedBuildingEndsTheProcessWithCode101) {
    EXPECT_EXIT(varlo::build_context_on_thread([] { return std::expected<shell::AppContext, std::string>(
                                                        std::unexpected("window pattern \"[\" does not compile")); }),
                testing::ExitedWithCode(101),
                "^\\[lib\\] the generated application context panicked during its creation: window pattern");
}

TEST_F(ContextThreadDeath, AThrowingBuildingEndsTheProcessWithCode101) {
    // An exception from the builder ends the process the same way as an error value, and its
    // what() text appears in the message.
    EXPECT_EXIT(varlo::build_context_on_thread(
                    []() -> std::expected<shell::AppContext, std::string> { throw std::runtime_error("boom"); }),
                testing::ExitedWithCode(101), "panicked during its creation: boom");
}

TEST_F(ContextThreadDeath, NoAssetTableIsAFailedBuilding) {
    // Without an asset table the plain builder only returns an error, while the thread variant
    // ends the process with the same code.
    EXPECT_FALSE(varlo::try_build_app_context(nullptr));
    EXPECT_EXIT(varlo::build_app_context_on_thread(nullptr), testing::ExitedWithCode(101), "no embedded asset table");
}

}  // namespace
