// The HTTP client against a loopback server: addresses it refuses, status and body, the size cap, a stalled
// peer given up on at the stall limit, a slow one at the total bound, and a cancellation from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "loopback_server.hpp"
#include "shell/plugins/net/http.hpp"

namespace shell::plugins::net {
namespace {

using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

TEST(HttpAddress, OnlyHttpsLeavesTheMachine) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://example.com/latest.json", false},
        {"http://localhost:8080/x", false},
        {"http://127.0.0.2/x", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/x", false},
        {"not a url", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_address(c.url).has_value(), c.ok);
    }
}

TEST(HttpFetch, AnswersStatusAndBodyAndSendsHeadersAndBody) {
    LoopbackServer server([](const HttpRequest& r) {
        if (r.path == "/missing") return HttpAnswer{404, "nope"};
        return HttpAnswer{200, "got " + r.method + " " + r.body};
    });
    Request req;
    req.method = "POST";
    req.url = server.url("/post");
    req.headers = {"X-Test: one"};
    req.body = "payload";
    auto r = fetch(req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "got POST payload");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("x-test"), "one");

    auto missing = fetch(get(server.url("/missing")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "");   // the body of a failed status is not content
}

TEST(HttpFetch, RefusesAnswersOverTheSizeCap) {
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer{200, std::string(5000, 'x')}; });
    Request req;
    req.url = server.url();
    req.limits.max_bytes = 4096;
    auto r = fetch(req);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("larger than 4096"), std::string::npos) << r.error();
}

TEST(HttpFetch, GivesUpOnAStalledPeerAndOnCancellation) {
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer::stalled(); });
    Request req;
    req.url = server.url();
    req.limits.total = std::chrono::milliseconds(300);
    auto timed_out = fetch(req);
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().find("failed"), std::string::npos) << timed_out.error();

    // A peer that sends a little now and then never stalls: the total bound ends it, and says so.
    LoopbackServer slow([](const HttpRequest&) { return HttpAnswer::trickled(std::string(1000, 'x'), 2, std::chrono::milliseconds(200)); });
    Request trickle;
    trickle.url = slow.url();
    trickle.limits.total = std::chrono::seconds(1);
    auto trickled = fetch(trickle);
    ASSERT_FALSE(trickled);
    EXPECT_EQ(trickled.error(), "request to " + slow.url() + " failed: not finished within 1 second");

    req.limits.total = std::chrono::milliseconds(0);
    Cancel cancel;
    std::thread t([&] {
        server.wait_for_requests(2);
        cancel.cancel();
    });
    auto cancelled = fetch(req, &cancel);
    t.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");
}

}  // namespace
}  // namespace shell::plugins::net
