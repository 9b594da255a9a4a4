// The engine operations against a fake engine that records its arguments and prints a prepared answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "shell/handle.hpp"
#include "varlo_client/operations.hpp"

namespace {

using namespace varlo;

// Declaration order is construction order, so scratch and runtime already exist when app is built
// from them. App's sidecar service looks for the engine in the scratch root, where the fake engine
// is installed.
class OperationsTest : public ::testing::Test {
protected:
    // The engine will print `answer`, exit with `code` and record its arguments.
    void answer(const std::string& text) {
        // The answer text goes into a file, and the engine gets that file's path together with the
        // path where it records its arguments.
        scratch.write("answer", text);
        scratch.engine("answer", {scratch.path("answer").string(), scratch.path("args").string()});
    }
    // Tests read this after every run and compare it with only that run's arguments. They rely on
    // each run replacing the record: a JSON array of the arguments followed by a newline.
    std::string args() { return scratch.read(scratch.path("args")); }
    template <class T>
    T block(shell::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    test_support::Scratch scratch;
    shell::Runtime runtime{2};
    shell::ServiceHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.root())};
};

struct TextCase {
    const char* name;
    // A std::function lets lambdas calling differently shaped operations share one vector. Each
    // receives the handle and returns the operation's task.
    std::function<shell::Task<Outcome<std::string>>(shell::ShellHandle&)> call;
    std::string args;
};

TEST_F(OperationsTest, TextOperationsPassTheirArgumentsAndGiveTheOutputUnchanged) {
    const std::vector<TextCase> cases = {
        {"version", [](auto& a) { return fetch_engine_version(a); }, R"(["--version"])"},
        {"add path", [](auto& a) { return add_index_path(a, " /data/my docs "); },
         R"(["index","add-path"," /data/my docs "])"},
        {"rebuild, neither", [](auto& a) { return rebuild_index(a, std::nullopt, std::nullopt); },
         R"(["index","rebuild"])"},
        {"rebuild, paths only", [](auto& a) { return rebuild_index(a, std::nullopt, "/a,/b"); },
         R"(["index","rebuild","--paths","/a,/b"])"},
        {"rebuild, both", [](auto& a) { return rebuild_index(a, "home", "/a"); },
         R"(["index","rebuild","--preset","home","--paths","/a"])"},
        {"sync", [](auto& a) { return sync_index(a); }, R"(["index","sync"])"},
        {"store key", [](auto& a) { return store_api_key(a, "sk-test $KEY"); },
         R"(["config","set-key","sk-test $KEY"])"},
        {"key status", [](auto& a) { return fetch_api_key_status(a); }, R"(["config","get-key"])"},
    };
    // One answer serves every row, because these operations hand back standard output untouched,
    // trailing newline included.
    answer("varlo 1.4.2\n");
    for (const auto& c : cases) {
        // All rows run against the same engine. Only the recorded arguments change, so the args
        // check is what separates the rows.
        auto result = block(c.call(app));
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(*result, "varlo 1.4.2\n") << c.name;
        EXPECT_EQ(args(), c.args + "\n") << c.name;
    }
}

// Only success and the argument order are checked: the engine's text "recorded" does not appear in
// the result.
TEST_F(OperationsTest, InteractionDropsTheOutput) {
    answer("recorded\n");
    auto result = block(record_interaction(app, "/home/u/a.txt", "open"));
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(args(), R"(["track","/home/u/a.txt","--action","open"])" "\n");
}

TEST_F(OperationsTest, SearchesReadTheirAnswer) {
    answer(R"({"query":" q ","mode":"keyword","elapsed_ms":4,"total_results":1,"results":[{"path":"/a/b.txt",)"
           R"("filename":"b.txt","score":0.5,"match_type":"filename","is_dir":false,"interactions":2}]})" "\n");
    // The query keeps its surrounding blanks both in the arguments and in the parsed record.
    // Passing true adds --no-semantic.
    auto found = block(run_search(app, " q ", 30, true));
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->query, " q ");
    ASSERT_EQ(found->results.size(), 1u);
    EXPECT_EQ(found->results[0].path, "/a/b.txt");
    EXPECT_EQ(args(), R"(["search"," q ","--json","--limit","30","--no-semantic"])" "\n");

    ASSERT_TRUE(block(run_search(app, "q", 30, false)).has_value());
    EXPECT_EQ(args(), R"(["search","q","--json","--limit","30"])" "\n");

    // With a limit of 20, recent files turns into an empty search; no --no-semantic is added, so
    // semantic matching stays on.
    ASSERT_TRUE(block(fetch_recent_files(app, 20)).has_value());
    EXPECT_EQ(args(), R"(["search","","--json","--limit","20"])" "\n");
}

TEST_F(OperationsTest, IndexStatusKeepsItsFigures) {
    // The unknown key "watchers" does not make parsing fail, and a null last_sync is accepted.
    answer(R"({"files_indexed":12,"last_sync":null,"watchers":3})");
    auto status = block(fetch_index_status(app));
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->files_indexed, std::optional<std::uint64_t>(12));
    EXPECT_EQ(args(), R"(["index","status","--json"])" "\n");
}

TEST_F(OperationsTest, DoctorReportIsRead) {
    // The report is positional arrays. Its scan paths list mixes a [path, flag] array and an
    // object with named keys, and both entries are read: the object one gives "/a" at index 1.
    answer(R"(["1.4.2",[true,"/db",1,2,3,null,"t"],[true,5,4],[false,0],["/c",1],"/i",)"
           R"([["/b",false],{"exists":true,"path":"/a"}],{"ok":true},["linux","x86_64"]])" "\n");
    auto report = block(fetch_doctor_report(app));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->version, "1.4.2");
    ASSERT_EQ(report->scan_paths.size(), 2u);
    EXPECT_EQ(report->scan_paths[1].path, "/a");
}

// Each failure text names the parser's error and position. An empty answer fails at column 0.
TEST_F(OperationsTest, UnreadableAnswerNamesTheErrorAndShowsThePreview) {
    answer("");
    auto empty = block(run_search(app, "q", 30, false));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "Failed to parse response: EOF while parsing a value at line 1 column 0 (preview: )");

    std::string prose(300, 'x');
    prose[0] = 'N';
    answer(prose);
    auto status = block(fetch_index_status(app));
    ASSERT_FALSE(status.has_value());
    // A 300-character answer starting with N fails at column 1, and only its first 200 characters
    // are shown.
    EXPECT_EQ(status.error(),
              "Failed to parse response: expected value at line 1 column 1 (preview: " + prose.substr(0, 200) + ")");

    answer("not json\n");
    auto report = block(fetch_doctor_report(app));
    ASSERT_FALSE(report.has_value());
    // The preview keeps the answer's trailing newline untrimmed.
    EXPECT_TRUE(report.error().ends_with(" (preview: not json\n)")) << report.error();
    EXPECT_EQ(args(), R"(["doctor","--json"])" "\n");
}

// Stdout holds "{}", stderr holds "\ndoctor failed\n" and the exit code is 3. The error is the
// run's own text with stderr trimmed, not a parse error.
TEST_F(OperationsTest, RunFailuresPassUnchangedWithoutAParseAttempt) {
    scratch.engine("write", {"{}", "\\ndoctor failed\\n", "3"});
    auto report = block(fetch_doctor_report(app));
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), "varlo exited 3 (stderr: doctor failed)");
    auto key = block(store_api_key(app, "sk-secret"));
    ASSERT_FALSE(key.has_value());
    // The failure text from a failed store must not contain the key that was passed as an
    // argument.
    EXPECT_EQ(key.error().find("sk-secret"), std::string::npos);
}

}  // namespace
