// The crash-reporting client against a loopback ingest: DSN reading, the envelope and its auth header as the
// server receives them, the breadcrumb ring, the bounded flush on close, fatal signals reported on the next
// start, the bridge plug-in and the page-side script.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fatal.hpp"
#include "json/reader.hpp"
#include "loopback_server.hpp"
#include "scratch.hpp"
#include "shell/runtime.hpp"
#include "shell/plugins/crash_report/bridge.hpp"
#include "shell/plugins/crash_report/client.hpp"

namespace shell::plugins::crash_report {
namespace {

namespace fs = std::filesystem;
using varlo::testing::HttpAnswer;
using varlo::testing::HttpRequest;
using varlo::testing::LoopbackServer;

// The public key that every DSN in these tests carries; parse_dsn refuses a shorter or upper-case
// key (see the bad list below), so this value must keep its length and case for the good cases and
// the loopback DSN to be accepted.
constexpr const char* key = "c7d2a9e04b6f1538d0e9a7c2b4f6081d";

using test_support::Scratch;

std::string loopback_dsn(const LoopbackServer& s, const std::string& project = "4508213370945536") {
    return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(s.port()) + "/" + project;
}

// The names that the application gives the client; the test's own.
Options test_options(std::string dsn, const Scratch& scratch) {
    Options o;
    o.dsn = std::move(dsn);
    o.release = "test-app@0.1.0";
    o.client = {"test.native", "0.1.0"};
    o.auth_header = "X-Crash-Report-Auth";
    o.auth_scheme = "CrashReport";
    o.user_agent = "test-app/0.1.0";
    // The same "crashes" directory that the fatal-signal tests pass to install_fatal_handlers, so
    // a later start() with these options finds the reports the child process left.
    o.crash_dir = scratch.root() / "crashes";
    // Off here; the fatal-signal tests call install_fatal_handlers themselves, inside
    // EXPECT_EXIT's child process.
    o.catch_fatal_signals = false;
    return o;
}

// getline drops the final newline, so "a\nb\nc\n" gives three lines, not four; that is why every
// envelope below is expected to split into exactly three (envelope header, item header, payload).
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Dsn, ReadsTheFormAndRefusesEverythingElse) {
    struct Good {
        std::string dsn, url;
    } good[] = {
        {"https://" + std::string(key) + "@ingest.example.com/4508213370945536",
         "https://ingest.example.com/api/4508213370945536/envelope/"},
        {"https://" + std::string(key) + "@ingest.example.com:8443/prefix/42/", "https://ingest.example.com:8443/prefix/api/42/envelope/"},
        {"http://" + std::string(key) + "@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/"},
    };
    // In each good case the key leaves the URL and "api/<project>/envelope/" goes after any path
    // prefix: "/prefix/42/" on port 8443 becomes "/prefix/api/42/envelope/" with the port kept.
    for (auto& g : good) {
        SCOPED_TRACE(g.dsn);
        auto d = parse_dsn(g.dsn);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->public_key, key);
        EXPECT_EQ(d->envelope_url(), g.url);
    }
    const std::string bad[] = {
        "nonsense",
        "https://ingest.example.com/42",                                   // no key
        "https://c7d2a9e04b6f@ingest.example.com/42",                      // short key
        "https://C7D2A9E04B6F1538D0E9A7C2B4F6081D@ingest.example.com/42",   // not lower case
        "https://" + std::string(key) + "@ingest.example.com/",            // no project
        "https://" + std::string(key) + "@ingest.example.com/abc",         // project not a number
        "https://" + std::string(key) + "@ingest.example.com",             // no path
        "https://" + std::string(key) + "@/42",                            // no host
        "http://" + std::string(key) + "@ingest.example.com/42",           // plain http off the machine
        "ftp://" + std::string(key) + "@ingest.example.com/42",
        "https://" + std::string(key) + "@ingest.example.com/42?x=1",
        // Control characters, wherever they are: a line break would write a header of its own into each request.
        "https://" + std::string(key) + "@ingest.example.com/p\r\nX-Injected:1/42",
        "https://" + std::string(key) + "@ingest.example.com/p\nq/42",
        "https://" + std::string(key) + "@ingest.example.com/p\tq/42",
        "https://" + std::string(key) + "@ingest.example.com/p\x7fq/42",
        std::string("https://") + key + "@ingest.example.com/p" + std::string(1, '\0') + "q/42",
    };
    // Every refused form gets the same error text, so the test cannot and does not check which
    // part of the DSN was at fault.
    for (auto& b : bad) {
        SCOPED_TRACE(b);
        auto d = parse_dsn(b);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), "invalid value for DSN");
    }
}

// An empty DSN is not an error: start() succeeds with a disabled client whose capture returns an
// empty id and whose send_envelope fails.
TEST(Client, StartsDisabledWithAnEmptyDsnAndFailsOnABadOne) {
    Scratch scratch;
    auto off = start(test_options("", scratch));
    ASSERT_TRUE(off);
    EXPECT_FALSE((*off)->enabled());
    EXPECT_EQ((*off)->capture_message("nothing"), "");
    EXPECT_FALSE((*off)->send_envelope("{}\n"));
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
    Options never = test_options(loopback_dsn(server), scratch);
    // A sample rate of 0 keeps the client enabled but drops every event, so even the flush in
    // close() sends nothing and the server sees no request.
    never.sample_rate = 0.0;
    auto sampled_out = start(never);
    ASSERT_TRUE(sampled_out);
    EXPECT_EQ((*sampled_out)->capture_message("dropped"), "");
    (*sampled_out)->close();
    EXPECT_TRUE(server.requests().empty());

    // A bad DSN fails start() itself instead of giving a disabled client. The second DSN would
    // pass the loopback-http rule, so only its control characters refuse it.
    for (std::string refused : {std::string("https://nope"), "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(server.port()) + "/p\r\nX-Injected:1/7"}) {
        auto bad = start(test_options(refused, scratch));
        ASSERT_FALSE(bad) << refused;
        EXPECT_EQ(bad.error(), "invalid value for DSN");
    }

    // The defaults of a freshly made Options, which test_options leaves as they are.
    Options d;
    EXPECT_EQ(d.sample_rate, 1.0);
    EXPECT_EQ(d.max_breadcrumbs, 100u);
    EXPECT_EQ(d.shutdown_timeout, std::chrono::milliseconds(2000));
    EXPECT_FALSE(d.auto_session_tracking);
}

TEST(Client, SendsAnEventEnvelopeWithItsAuthHeader) {
    Scratch scratch;
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
    auto client = start(test_options(loopback_dsn(server), scratch));
    ASSERT_TRUE(client) << client.error();
    Breadcrumb b;
    b.category = "ui";
    b.message = "clicked";
    (*client)->add_breadcrumb(b);
    std::string id = (*client)->capture_message("it broke");
    // Event ids are 32 characters; the envelope header, the event payload and this return value
    // must all carry the same one.
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(server.wait_for_requests(1));
    HttpRequest r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/4508213370945536/envelope/");
    std::string header = auth_header(*(*client)->dsn(), (*client)->options());
    std::string name = header.substr(0, header.find(':'));
    EXPECT_EQ(name, "X-Crash-Report-Auth");
    // The server's header map is looked up by the lower-cased name, as with "user-agent" below,
    // while auth_header gives the name in the case of Options::auth_header.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_TRUE(r.headers.count(name)) << name;
    const std::string& auth = r.headers.at(name);
    EXPECT_TRUE(auth.starts_with("CrashReport crashreport_version=7, ")) << auth;
    EXPECT_NE(auth.find("crashreport_key=" + std::string(key)), std::string::npos) << auth;
    EXPECT_NE(auth.find("crashreport_client=test.native/0.1.0"), std::string::npos) << auth;
    EXPECT_EQ(r.headers["user-agent"], "test-app/0.1.0");

    auto lines = lines_of(r.body);
    ASSERT_EQ(lines.size(), 3u) << r.body;
    auto env = json::parse_value(lines[0]);
    auto item = json::parse_value(lines[1]);
    auto event = json::parse_value(lines[2]);
    ASSERT_TRUE(env && item && event) << r.body;
    EXPECT_EQ(*env->find_string("event_id"), id);
    EXPECT_EQ(*env->find_string("dsn"), loopback_dsn(server));
    EXPECT_EQ(*item->find_string("type"), "event");
    // The item header's length is the payload's byte count without its trailing newline.
    EXPECT_EQ(item->find("length")->as_u64(), lines[2].size());
    EXPECT_EQ(*event->find_string("event_id"), id);
    EXPECT_EQ(*event->find_string("release"), "test-app@0.1.0");
    EXPECT_EQ(*event->find("sdk")->find_string("name"), "test.native");
    EXPECT_EQ(*event->find_string("level"), "error");
    EXPECT_EQ(*event->find("message")->find_string("formatted"), "it broke");
    auto& crumbs = event->find("breadcrumbs")->find("values")->as_array();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(*crumbs[0].find_string("message"), "clicked");
}

TEST(Client, KeepsTheLatestBreadcrumbsUpToTheLimit) {
    Scratch scratch;
    // An empty DSN gives a disabled client, yet it still keeps breadcrumbs.
    auto client = start(test_options("", scratch));
    ASSERT_TRUE(client);
    // 150 crumbs against the default limit of 100: the oldest 50 (0 to 49) are dropped and 50 to
    // 149 stay in order. A crumb added without a timestamp is given one.
    for (int i = 0; i < 150; ++i) {
        Breadcrumb b;
        b.message = std::to_string(i);
        (*client)->add_breadcrumb(b);
    }
    auto crumbs = (*client)->breadcrumbs();
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front().message, "50");
    EXPECT_EQ(crumbs.back().message, "149");
    EXPECT_GT(crumbs.back().timestamp, 0);
}

TEST(Client, CloseFlushesTheQueueAndGivesUpOnAStalledServer) {
    Scratch scratch;
    {
        LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
        auto client = start(test_options(loopback_dsn(server), scratch));
        ASSERT_TRUE(client);
        // close() returns only after all three queued events have reached the server, so the count
        // is checked without waiting.
        for (int i = 0; i < 3; ++i) (*client)->capture_message("m" + std::to_string(i));
        (*client)->close();
        EXPECT_EQ(server.requests().size(), 3u);
        (*client)->close();   // a second close does nothing
    }
    LoopbackServer stalled([](const HttpRequest&) { return HttpAnswer::stalled(); });
    Options o = test_options(loopback_dsn(stalled), scratch);
    // With a 300 ms limit and a server that never answers, the first request hangs, and close()
    // abandons the two still queued once the limit passes.
    o.shutdown_timeout = std::chrono::milliseconds(300);
    auto client = start(o);
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) (*client)->capture_message("m" + std::to_string(i));
    // Waiting for the first request before close() makes the count of 1 independent of how soon
    // the sender starts.
    ASSERT_TRUE(stalled.wait_for_requests(1));
    (*client)->close();   // returns although the server never answers
    EXPECT_EQ(stalled.requests().size(), 1u);   // the rest is abandoned at the time-out
    // After close() a capture still returns an id but sends nothing.
    EXPECT_EQ((*client)->capture_message("after close").size(), 32u);
    EXPECT_EQ(stalled.requests().size(), 1u);
}

TEST(Client, ForwardsPageEnvelopesOnlyToItsOwnEndpoint) {
    Scratch scratch;
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
    auto client = start(test_options(loopback_dsn(server), scratch));
    ASSERT_TRUE(client);
    const std::string own = "{\"event_id\":\"" + std::string(32, 'a') + "\"}\n{\"type\":\"event\"}\n{}\n";
    struct Case {
        std::string envelope;
        bool ok;
    } cases[] = {
        {own, true},
        {"{\"dsn\":\"" + loopback_dsn(server) + "\"}\n{\"type\":\"event\"}\n{}\n", true},
        {"{\"dsn\":\"https://" + std::string(key) + "@elsewhere.example/1\"}\n{}\n{}\n", false},
        {"not json\n{}\n", false},
        {"[]\n", false},
        {"{}", false},   // no items
        {std::string(2u << 20, ' '), false},
    };
    // Accepted: a header naming no DSN or the client's own. Refused: another DSN, a header that is
    // not a JSON object, an envelope with no items, and a body of 2u << 20 = 2,097,152 bytes.
    for (auto& c : cases) EXPECT_EQ((*client)->send_envelope(c.envelope).has_value(), c.ok) << c.envelope.substr(0, 80);
    (*client)->close();
    ASSERT_EQ(server.requests().size(), 2u);
    // Forwarded as written, with the header naming the client's own DSN.
    EXPECT_EQ(server.requests()[0].body, "{\"dsn\":\"" + loopback_dsn(server) + "\",\"event_id\":\"" + std::string(32, 'a') +
                                             "\"}\n{\"type\":\"event\"}\n{}\n");
}

// The one crash report that a fatal signal left in `dir`, which must name `signal`.
::testing::AssertionResult one_report_of(const fs::path& dir, int signal, fs::path* file = nullptr) {
    std::vector<fs::path> files;
    std::error_code ec;
    // An iteration error ends the loop instead of throwing; a directory that was never made counts
    // as zero reports and fails the assertion.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        files.push_back(it->path());
    if (files.size() != 1) return ::testing::AssertionFailure() << files.size() << " crash reports in " << dir;
    auto record = read_crash_file(files[0]);
    if (!record) return ::testing::AssertionFailure() << "an unreadable crash report " << files[0];
    if (record->signal != signal) return ::testing::AssertionFailure() << "a report of signal " << record->signal;
    if (file) *file = files[0];
    return ::testing::AssertionSuccess();
}

TEST(Client, AFatalSignalIsReportedOnTheNextStart) {
    Scratch scratch;
    fs::path dir = scratch.root() / "crashes";
    // The "fast" style forks without re-executing the test binary. The child installs the handlers
    // and raises SIGSEGV; the handler writes the report and the child must still die by SIGSEGV,
    // not exit.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            install_fatal_handlers(dir);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    fs::path report;
    ASSERT_TRUE(one_report_of(dir, SIGSEGV, &report));

    {
        // An endpoint that is down keeps the report for the start after.
        LoopbackServer down([](const HttpRequest&) { return HttpAnswer(503, ""); });
        // A 503 answer means the report was not delivered, so the file is kept for the next start.
        auto client = start(test_options(loopback_dsn(down), scratch));
        ASSERT_TRUE(client);
        ASSERT_TRUE(down.wait_for_requests(1));
        (*client)->close();
        EXPECT_TRUE(fs::exists(report));
    }
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
    // This start finds the kept report and sends it as a "fatal" event whose exception type is the
    // signal's name; a 200 answer deletes the file.
    auto client = start(test_options(loopback_dsn(server), scratch));
    ASSERT_TRUE(client);
    ASSERT_TRUE(server.wait_for_requests(1));
    (*client)->close();
    auto lines = lines_of(server.requests()[0].body);
    ASSERT_EQ(lines.size(), 3u);
    auto event = json::parse_value(lines[2]);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event->find_string("level"), "fatal");
    EXPECT_EQ(*event->find("exception")->find("values")->as_array()[0].find_string("type"), "SIGSEGV");
    EXPECT_FALSE(fs::exists(report));   // sent, so not sent again
}

// A handler installed after ours that keeps ours and calls it for whatever it does not take itself, as
// JavaScriptCore's does once a web view has made a script context.
struct sigaction kept_by_the_later_handler;
// The saved handler is called with the form its flags choose: sa_sigaction with info and context
// when SA_SIGINFO is set, otherwise sa_handler with the signal number alone.
void later_handler(int sig, siginfo_t* info, void* context) {
    if (kept_by_the_later_handler.sa_flags & SA_SIGINFO) kept_by_the_later_handler.sa_sigaction(sig, info, context);
    else kept_by_the_later_handler.sa_handler(sig);
}

// Through the chained handler, both a signal sent with kill and a real fault must end the process
// by SIGSEGV with exactly one report. The faulting store would run again if a handler only
// returned.
TEST(Client, AFatalSignalThroughALaterHandlerEndsTheProcessWithOneReport) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        void (*crash)();
    } cases[] = {
        {"a signal sent", [] { ::kill(::getpid(), SIGSEGV); }},
        {"a fault", [] {
             // A page that may not be written: the store faults, as a wild pointer's would.
             void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(page) = 1;
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path dir = scratch.root() / "crashes";
        EXPECT_EXIT(
            {
                ::alarm(10);   // a process that cannot end is ended by the alarm instead, which fails the case
                install_fatal_handlers(dir);
                struct sigaction later{};
                later.sa_sigaction = later_handler;
                later.sa_flags = SA_SIGINFO;
                sigemptyset(&later.sa_mask);
                sigaction(SIGSEGV, &later, &kept_by_the_later_handler);
                c.crash();
                for (;;) ::pause();
            },
            ::testing::KilledBySignal(SIGSEGV), "");
        EXPECT_TRUE(one_report_of(dir, SIGSEGV));
    }
}

// Deep enough to run through any thread's stack; the volatile frame keeps the compiler from turning the
// recursion into a loop.
volatile int stop_depth = -1;
[[gnu::noinline]] int overflow_stack(int depth) {
    // At least 1024 bytes per call, so the stack is used up after a bounded number of calls.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // stop_depth is -1 and depth counts up from 0, so this never returns before the stack runs
    // out; because it is a volatile global, the compiler cannot prove that and drop the recursion.
    if (depth == stop_depth) return frame[0];
    return overflow_stack(depth + 1) + frame[0];
}

TEST(Client, AStackOverflowOnAThreadOfTheRunTimeIsReported) {
    Scratch scratch;
    fs::path dir = scratch.root() / "crashes";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            install_fatal_handlers(dir);
            shell::Runtime runtime(1);
            auto crashed = runtime.spawn([]() -> shell::Task<int> { co_return overflow_stack(0); }());
            crashed.wait();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(one_report_of(dir, SIGSEGV)) << "no report of the overflow";
}

TEST(Bridge, BreadcrumbsAndEnvelopesFromThePage) {
    Scratch scratch;
    LoopbackServer server([](const HttpRequest&) { return HttpAnswer(200, "{}"); });
    auto client = start(test_options(loopback_dsn(server), scratch));
    ASSERT_TRUE(client);
    shell::Plugin plugin = make_reporter_plugin(*client);
    EXPECT_EQ(plugin.name, "reporter");
    shell::PluginCall call;
    call.window_label = "main";
    // The page gives its own timestamp and level, which are kept as given; the 10000-character
    // message is cut to 4096.
    call.args = json::Value(json::Object{{"category", "console"}, {"message", std::string(10000, 'x')}, {"level", "warning"}, {"timestamp", 12.5}});
    plugin.commands.at("breadcrumb")(call);
    auto crumbs = (*client)->breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].category, "console");
    EXPECT_EQ(crumbs[0].level, "warning");
    EXPECT_EQ(crumbs[0].timestamp, 12.5);
    EXPECT_EQ(crumbs[0].message.size(), 4096u);   // bounded

    call.args = json::Value(json::Object{{"envelope", "{}\n{\"type\":\"event\"}\n{}\n"}});
    // An envelope from the page with no "dsn" is accepted and forwarded, which the server's first
    // request confirms.
    plugin.commands.at("envelope")(call);
    ASSERT_TRUE(server.wait_for_requests(1));
}

// popen runs the command through the shell and only standard output is read; the exit status from
// pclose is dropped, so callers add "2>&1; echo rc=$?" when they need it. A failed popen gives an
// empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(PageScript, IsValidJavaScriptThatReportsErrorsAndConsoleLines) {
    // VARLO_NODE names the node executable; empty means none was found, and the test is skipped.
    std::string node = VARLO_NODE;
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    Scratch scratch;
    std::string script = page_script("test-app@0.1.0", {"test.javascript", "0.1.0"});
    std::ofstream(scratch.root() / "script.js") << script;
    // --check only parses the script. "rc=0\n" alone means node printed no syntax error and exited
    // with 0.
    EXPECT_EQ(run(node + " --check " + (scratch.root() / "script.js").string() + " 2>&1; echo rc=$?"), "rc=0\n");

    // A page stand-in: the bridge's post, the window's listeners and the console.
    std::ofstream(scratch.root() / "harness.js")
        << "const fs = require('fs');\n"
           "const posted = []; const handlers = {};\n"
           "global.window = { __SHELL__: { post: (t) => posted.push(JSON.parse(t)) },\n"
           "  addEventListener: (n, f) => { handlers[n] = f; } };\n"
           "global.location = { href: 'varlo://localhost/index.html' };\n"
           "const quiet = { log() {}, warn() {}, error() {}, info() {}, debug() {} }; global.console = quiet;\n"
           "eval(fs.readFileSync(process.argv[2], 'utf8'));\n"
           "eval(fs.readFileSync(process.argv[2], 'utf8'));\n"   // a second run installs nothing more
           "console.warn('careful', {a: 1});\n"
           "handlers.error({ error: new TypeError('boom'), message: 'boom' });\n"
           "handlers.unhandledrejection({ reason: 'nope' });\n"
           "process.stdout.write(JSON.stringify(posted));\n";
    std::string out = run(node + " " + (scratch.root() / "harness.js").string() + " " + (scratch.root() / "script.js").string());
    auto posted = json::parse_value(out);
    ASSERT_TRUE(posted && posted->is_array()) << out;
    // Exactly three posts: the warning's breadcrumb, the error's envelope and the rejection's
    // envelope. A second evaluation that installed its listeners again would double the count.
    ASSERT_EQ(posted->as_array().size(), 3u) << out;
    auto& crumb = posted->as_array()[0];
    EXPECT_EQ(*crumb.find_string("cmd"), "plugin:reporter|breadcrumb");
    // The console arguments are joined with a space, with objects written as JSON; console.warn
    // becomes the level "warning".
    EXPECT_EQ(*crumb.find("args")->find_string("message"), "careful {\"a\":1}");
    EXPECT_EQ(*crumb.find("args")->find_string("level"), "warning");
    EXPECT_TRUE(crumb.find("id")->is_i64());   // negative: never one of the page client's own ids
    for (std::size_t i = 1; i < 3; ++i) {
        auto& call = posted->as_array()[i];
        EXPECT_EQ(*call.find_string("cmd"), "plugin:reporter|envelope");
        auto lines = lines_of(*call.find("args")->find_string("envelope"));
        ASSERT_EQ(lines.size(), 3u);
        auto event = json::parse_value(lines[2]);
        ASSERT_TRUE(event);
        EXPECT_EQ(*event->find_string("release"), "test-app@0.1.0");
        EXPECT_EQ(*event->find("sdk")->find_string("name"), "test.javascript");
        EXPECT_EQ(*event->find("sdk")->find_string("version"), "0.1.0");
        auto& ex = event->find("exception")->find("values")->as_array()[0];
        // An Error keeps its constructor's name as the type; a rejection with a plain string
        // reason is typed "UnhandledRejection", with the string as its value.
        EXPECT_EQ(*ex.find_string("type"), i == 1 ? "TypeError" : "UnhandledRejection");
        EXPECT_EQ(*ex.find_string("value"), i == 1 ? "boom" : "nope");
    }
}

}  // namespace
}  // namespace shell::plugins::crash_report
