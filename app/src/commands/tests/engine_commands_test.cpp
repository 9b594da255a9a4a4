// The dispatcher and the engine commands against a scripted fake engine: the table of names, argument reading
// and its failure texts, the engine's command lines and the answers made of its output, the sync lock, and the
// folder removal.
#include <gtest/gtest.h>

#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support.hpp"
#include "varlo_client/doctor_report.hpp"
#include "varlo_client/sync_lock.hpp"

namespace {

using desktop_test::object;
using desktop_test::run_command;
using Args = std::vector<std::string>;

constexpr const char* kSearchAnswer =
    R"({"query":"q","mode":"keyword","elapsed_ms":3,"total_results":1,"results":[{"path":"/a/b.txt",)"
    R"("filename":"b.txt","score":1.5,"match_type":"name","size_bytes":10,"modified":null,"file_type":"txt",)"
    R"("content_snippet":null,"is_dir":false,"interactions":2}]})";

std::string doctor_with(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) {
        if (!list.empty()) list += ",";
        std::string quoted;
        json::write_string(quoted, p);
        list += "{\"path\":" + quoted + ",\"exists\":true}";
    }
    return R"({"version":"0.9.1","database":{"ok":true,"path":"/db","size_bytes":1,"files_indexed":1,)"
           R"("content_indexed":1},"ocr":{"binary_found":false,"total_images":0,"ocr_completed":0},)"
           R"("hnsw":{"index_exists":false,"vector_count":0},"content_index":{"path":"/c","size_bytes":0},)"
           R"("scan_paths":[)" + list + R"(],"permissions":{"ok":true},"os":{"os":"linux","arch":"x86_64"}})";
}

class EngineCommands : public ::testing::Test {
protected:
    desktop_test::Scratch scratch;
    shell::Runtime runtime{4};
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};

    std::string answer_text(const desktop_test::Dispatched& d) {
        EXPECT_TRUE(d.handled);
        return d.result ? d.result->json() : "ERR " + d.result.error();
    }
};

TEST_F(EngineCommands, OnlyTheExactNamesAreCommands) {
    for (const char* name : {"Search", "search ", " search", "searc", "searchx", "", "plugin:opener|open_path"}) {
        auto d = run_command(app, name, object({{"query", "q"}, {"limit", 1}, {"noSemantic", true}}));
        EXPECT_FALSE(d.handled) << name;
    }
    EXPECT_TRUE(scratch.calls().empty());
}

TEST_F(EngineCommands, RefusesArgumentsOfTheWrongKindWithoutRunningTheEngine) {
    struct Case {
        const char* command;
        json::Value args;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"search", object({{"query", "q"}, {"limit", 30}}),
         "invalid args `noSemantic` for command `search`: command search missing required key noSemantic"},
        {"search", object({{"query", "q"}, {"limit", -1}, {"noSemantic", true}}),
         "invalid args `limit` for command `search`: invalid value: integer `-1`, expected u64"},
        {"search", object({{"query", "q"}, {"limit", 2.5}, {"noSemantic", true}}),
         "invalid args `limit` for command `search`: invalid type: floating point `2.5`, expected u64"},
        {"search", object({{"query", "q"}, {"limit", "30"}, {"noSemantic", true}}),
         "invalid args `limit` for command `search`: invalid type: string \"30\", expected u64"},
        // The first failing argument decides.
        {"search", object({{"query", nullptr}, {"limit", "x"}}),
         "invalid args `query` for command `search`: invalid type: null, expected a string"},
        {"search", object({{"query", "q"}, {"limit", 1}, {"noSemantic", "true"}}),
         "invalid args `noSemantic` for command `search`: invalid type: string \"true\", expected a boolean"},
        {"get_recent_files", object({}),
         "invalid args `limit` for command `get_recent_files`: command get_recent_files missing required key limit"},
        {"track_interaction", object({{"path", "/a"}, {"action", json::Array{}}}),
         "invalid args `action` for command `track_interaction`: invalid type: sequence, expected a string"},
        {"add_scan_path", object({{"path", json::Object{}}}),
         "invalid args `path` for command `add_scan_path`: invalid type: map, expected a string"},
        {"set_api_key", object({{"key", true}}),
         "invalid args `key` for command `set_api_key`: invalid type: boolean `true`, expected a string"},
        {"move_to_trash", object({{"path", nullptr}}),
         "invalid args `path` for command `move_to_trash`: invalid type: null, expected a string"},
        {"set_autostart", object({{"enabled", 1}}),
         "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
        {"set_theme", object({}),
         "invalid args `theme` for command `set_theme`: command set_theme missing required key theme"},
    };
    for (const auto& c : cases) {
        auto d = run_command(app, c.command, c.args);
        ASSERT_TRUE(d.handled) << c.command;
        EXPECT_EQ(answer_text(d), "ERR " + c.failure) << c.command;
    }
    EXPECT_TRUE(scratch.calls().empty());
}

TEST_F(EngineCommands, RunTheEngineAndAnswerFromItsOutput) {
    scratch.answer("search", kSearchAnswer);
    scratch.answer("--version", "varlo 0.9.1\n");
    scratch.answer("index-add-path", "Added /data\n");
    scratch.answer("track", "recorded\n");
    scratch.answer("config-get-key", "\u00a0configured\u3000\r\n");
    scratch.answer("config-set-key", "Key stored\n");
    scratch.answer("index-status", R"({"zeta":[1],"files_indexed":5,"content_indexed":null,"alpha":"x"})");
    scratch.answer("doctor", doctor_with({"/a"}));
    struct Case {
        const char* command;
        json::Value args;
        Args engine_args;
        std::string answer;
    };
    // The records' answers reach the page as their writers put them: the keys in the record's order, the
    // index status's further keys after its own.
    const std::string search_json = kSearchAnswer;
    const std::vector<Case> cases = {
        {"search", object({{"query", " two words "}, {"limit", 30}, {"noSemantic", true}}),
         {"search", " two words ", "--json", "--limit", "30", "--no-semantic"}, search_json},
        {"search", object({{"query", "q"}, {"limit", 0}, {"noSemantic", false}, {"extra", 1}}),
         {"search", "q", "--json", "--limit", "0"}, search_json},
        {"get_recent_files", object({{"limit", 20}}), {"search", "", "--json", "--limit", "20"}, search_json},
        {"track_interaction", object({{"path", "/a b"}, {"action", "open"}}), {"track", "/a b", "--action", "open"},
         "null"},
        {"get_varlo_version", object({}), {"--version"}, "\"varlo 0.9.1\""},
        {"add_scan_path", object({{"path", "/data"}}), {"index", "add-path", "/data"}, "\"Added /data\\n\""},
        {"set_api_key", object({{"key", " k-1 "}}), {"config", "set-key", " k-1 "}, "\"Key stored\\n\""},
        {"get_api_key_status", object({}), {"config", "get-key"}, "\"configured\""},
        {"get_index_status", object({}), {"index", "status", "--json"},
         R"({"files_indexed":5,"content_indexed":null,"last_sync":null,"alpha":"x","zeta":[1]})"},
        {"get_doctor_report", object({}), {"doctor", "--json"},
         varlo::doctor_report_to_json(*varlo::parse_doctor_report(doctor_with({"/a"})))},
    };
    for (const auto& c : cases) {
        auto before = scratch.calls().size();
        auto d = run_command(app, c.command, c.args);
        EXPECT_EQ(answer_text(d), c.answer) << c.command;
        // Written once: a record's text is handed on as text, not read again into a value.
        bool record = c.answer.starts_with("{");
        EXPECT_EQ(d.result && d.result->text() != nullptr, record) << c.command;
        auto calls = scratch.calls();
        ASSERT_EQ(calls.size(), before + 1) << c.command;
        EXPECT_EQ(calls.back(), c.engine_args) << c.command;
    }
}

TEST_F(EngineCommands, EngineFailuresAreTheAnswer) {
    scratch.answer("search", "not json at all", 0);
    scratch.answer("--version", "", 3);
    auto d = run_command(app, "search", object({{"query", "q"}, {"limit", 1}, {"noSemantic", true}}));
    EXPECT_EQ(answer_text(d), "ERR Failed to parse response: expected ident at line 1 column 2 (preview: not json at all)");
    d = run_command(app, "get_varlo_version");
    EXPECT_EQ(answer_text(d), "ERR varlo exited 3 (stderr: )");
    // No engine beside the application at all.
    std::filesystem::remove(scratch.bin() / "varlo");
    d = run_command(app, "track_interaction", object({{"path", "/a"}, {"action", "open"}}));
    ASSERT_FALSE(d.result.has_value());
    EXPECT_NE(d.result.error().find("varlo"), std::string::npos) << d.result.error();
}

TEST_F(EngineCommands, TwoSearchesRunSideBySide) {
    // Each engine run waits for a file that only the test writes, so both must have started before either ends.
    const auto gate = scratch.root() / "gate";
    std::vector<std::future<varlo::commands::CommandResult>> answers;
    std::vector<std::shared_ptr<std::promise<varlo::commands::CommandResult>>> promises;
    scratch.answer("search", kSearchAnswer);
    scratch.gate_verb("search", gate);
    for (const char* q : {"a", "b"}) {
        auto p = std::make_shared<std::promise<varlo::commands::CommandResult>>();
        answers.push_back(p->get_future());
        ASSERT_TRUE(varlo::dispatch_command(app, "search", object({{"query", q}, {"limit", 1}, {"noSemantic", true}}),
                                            [p](varlo::commands::CommandResult r) { p->set_value(std::move(r)); }));
    }
    while (scratch.calls().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& a : answers) EXPECT_NE(a.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    desktop_test::Scratch::write(gate, "");
    for (auto& a : answers) EXPECT_TRUE(a.get().has_value());
}

TEST_F(EngineCommands, SyncAndRebuildTakeTheSyncLock) {
    app.state().manage<varlo::SyncLock>();
    auto& lock = *app.state().try_get<varlo::SyncLock>();
    scratch.answer("index-sync", "synced\n", 0, 1.0);
    scratch.answer("index-rebuild", "rebuilt\n");

    std::thread first([&] { EXPECT_EQ(answer_text(run_command(app, "run_sync")), "\"synced\\n\""); });
    while (!lock.flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answer_text(run_command(app, "run_sync")), "ERR sync already in progress");
    EXPECT_EQ(answer_text(run_command(app, "run_reindex")), "ERR sync already in progress");
    first.join();
    EXPECT_FALSE(lock.flag.load());
    EXPECT_EQ(scratch.calls().size(), 1u);

    EXPECT_EQ(answer_text(run_command(app, "run_reindex")), "\"rebuilt\\n\"");
    EXPECT_EQ(scratch.calls().back(), (Args{"index", "rebuild"}));

    // A failed run clears the flag as well.
    scratch.answer("index-sync", "", 4);
    EXPECT_EQ(answer_text(run_command(app, "run_sync")), "ERR varlo exited 4 (stderr: )");
    EXPECT_FALSE(lock.flag.load());
    // The user's syncs are news for every window, as the background ones are; a refused one is not.
    EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, json::Value>>{
                                {"index-sync", json::Value("syncing")},
                                {"index-sync", json::Value("complete")},
                                {"index-sync", json::Value("syncing")},
                                {"index-sync", json::Value("error: varlo exited 4 (stderr: )")}}));

    // A flag held elsewhere (the background sync) keeps both out without an engine run.
    ASSERT_TRUE(lock.try_lock());
    auto runs = scratch.calls().size();
    EXPECT_EQ(answer_text(run_command(app, "run_sync")), "ERR sync already in progress");
    EXPECT_TRUE(lock.flag.load());
    EXPECT_EQ(scratch.calls().size(), runs);
}

// Index work takes as long as it needs, well past the 30 s of the quick runs: a first indexing, a rebuild and an
// added folder of a large home folder read every file.
TEST_F(EngineCommands, IndexWorkOutlastsTheQuickBound) {
    for (const char* verb : {"index-sync", "index-rebuild", "index-add-path"}) scratch.answer(verb, "done\n", 0, 31.5);
    std::vector<std::future<varlo::commands::CommandResult>> answers;
    for (auto [name, args] : {std::pair{"run_sync", object({})}, {"run_reindex", object({})},
                              {"add_scan_path", object({{"path", "/home/u"}})}}) {
        auto p = std::make_shared<std::promise<varlo::commands::CommandResult>>();
        answers.push_back(p->get_future());
        ASSERT_TRUE(varlo::dispatch_command(app, name, std::move(args),
                                            [p](varlo::commands::CommandResult r) { p->set_value(std::move(r)); }));
    }
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto r = a.get();
        EXPECT_EQ(r ? r->json() : "ERR " + r.error(), "\"done\\n\"");
    }
}

// A sync that hangs is killed at the bound of index work and holds the sync lock until its engine has ended:
// meanwhile the user's sync is refused, and when the answer comes no engine of it runs any more.
TEST_F(EngineCommands, AHungSyncHoldsTheLockUntilItsEngineHasEnded) {
    app.state().manage<varlo::SyncLock>();
    app.state().manage<varlo::RunBounds>(varlo::RunBounds{std::chrono::seconds(30), std::chrono::seconds(2)});
    auto& lock = *app.state().try_get<varlo::SyncLock>();
    scratch.gate_verb("index-sync", scratch.root() / "never");
    std::string answer;
    bool runs_at_answer = true, locked_at_answer = true;
    std::promise<void> answered;
    // Looked at as the answer leaves, on the thread that answers.
    ASSERT_TRUE(varlo::dispatch_command(app, "run_sync", object({}), [&](varlo::commands::CommandResult r) {
        runs_at_answer = scratch.an_engine_runs();
        locked_at_answer = lock.flag.load();
        answer = r ? r->json() : "ERR " + r.error();
        answered.set_value();
    }));
    while (scratch.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answer_text(run_command(app, "run_sync")), "ERR sync already in progress");
    EXPECT_EQ(answer_text(run_command(app, "run_reindex")), "ERR sync already in progress");
    // A page that starts listening now learns that a sync runs, and once it has ended that none does.
    EXPECT_EQ(answer_text(run_command(app, "get_sync_status")), "\"syncing\"");
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answer_text(run_command(app, "get_sync_status")), "null");
    EXPECT_EQ(answer, "ERR varlo timed out after 2s");
    EXPECT_FALSE(runs_at_answer) << "the engine of the timed-out sync still ran when its answer came";
    EXPECT_FALSE(locked_at_answer);
    EXPECT_EQ(scratch.calls().size(), 1u);
    EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, json::Value>>{
                                {"index-sync", json::Value("syncing")}, {"index-sync", json::Value("error: sync timed out")}}));
}

TEST_F(EngineCommands, SyncRunsWithoutALockWhereNoneIsRegistered) {
    scratch.answer("index-sync", "ok");
    EXPECT_EQ(answer_text(run_command(app, "run_sync")), "\"ok\"");
}

TEST_F(EngineCommands, RemovingAFolderRebuildsOverTheOthers) {
    struct Case {
        std::vector<std::string> listed;
        std::string removed;
        std::optional<std::string> rebuilt_paths;   // none: no rebuild, but `refusal`
        std::string refusal = "cannot remove last scan path";
    };
    const std::string comma = "cannot remove scan path while \"/data/a,b\" is indexed: its name has a comma, "
                              "which the engine would read as two folders";
    const std::vector<Case> cases = {
        {{"/a", "/b", "/a"}, "/a", "/b"},
        {{"/data/docs"}, "/data/docs/", "/data/docs"},
        {{"/x", "/y", "/z"}, "/nowhere", "/x,/y,/z"},
        {{"/A", "/a"}, "/a", "/A"},
        {{"/a"}, "/a", std::nullopt},
        {{"/a", "/a"}, "/a", std::nullopt},
        {{}, "/a", std::nullopt},
        // A remaining folder with a comma in its name would reach the engine as two: refused, nothing rebuilt.
        {{"/data/a,b", "/c", "/d"}, "/c", std::nullopt, comma},
        // The removed one may have one: it is not sent.
        {{"/data/a,b", "/c"}, "/data/a,b", "/c"},
    };
    scratch.answer("index-rebuild", "rebuilt\n");
    for (const auto& c : cases) {
        scratch.answer("doctor", doctor_with(c.listed));
        auto before = scratch.calls().size();
        auto d = run_command(app, "remove_scan_path", object({{"path", c.removed}}));
        auto calls = scratch.calls();
        if (c.rebuilt_paths) {
            EXPECT_EQ(answer_text(d), "\"rebuilt\\n\"") << c.removed;
            ASSERT_EQ(calls.size(), before + 2);
            EXPECT_EQ(calls.back(), (Args{"index", "rebuild", "--paths", *c.rebuilt_paths}));
        } else {
            EXPECT_EQ(answer_text(d), "ERR " + c.refusal) << c.removed;
            EXPECT_EQ(calls.size(), before + 1);
        }
    }
    // A health report the engine cannot give ends it before any rebuild.
    scratch.answer("doctor", "", 2);
    auto before = scratch.calls().size();
    EXPECT_EQ(answer_text(run_command(app, "remove_scan_path", object({{"path", "/a"}}))),
              "ERR varlo exited 2 (stderr: )");
    EXPECT_EQ(scratch.calls().size(), before + 1);
}

#ifdef VARLO_STANDIN_ENGINE
// The commands against the stand-in engine, which reads its command line as a usual option parser does: a text of
// the user's that looks like an option still reaches it as a text.
class AgainstTheStandIn : public ::testing::Test {
protected:
    AgainstTheStandIn() {
        std::filesystem::remove(scratch.bin() / "varlo");
        std::filesystem::create_symlink(VARLO_STANDIN_ENGINE, scratch.bin() / "varlo");
        ::setenv("VARLO_STANDIN_DIR", (scratch.root() / "standin").c_str(), 1);
    }
    desktop_test::Scratch scratch;
    shell::Runtime runtime{2};
    desktop_test::RecordingHandle app{runtime, shell::SidecarService(runtime.executor(), scratch.bin())};
};

TEST_F(AgainstTheStandIn, TextsThatBeginWithADashAreTextsNotOptions) {
    const auto folder = scratch.root() / "-notes";
    std::filesystem::create_directories(folder);
    desktop_test::Scratch::write(folder / "--help-me.txt", "x");
    ASSERT_TRUE(run_command(app, "add_scan_path", object({{"path", folder.string()}})).result);
    // The query comes back in the engine's answer as the engine read it.
    for (const char* query : {"--help", "-h", "--json", "--limit", "-", "-x y", "--help-me"}) {
        auto d = run_command(app, "search", object({{"query", query}, {"limit", 30}, {"noSemantic", true}}));
        ASSERT_TRUE(d.result) << query << ": " << d.result.error();
        auto answer = json::parse_value(d.result->json());
        ASSERT_TRUE(answer) << d.result->json();
        EXPECT_EQ(*answer->find_string("query"), query) << d.result->json();
    }
    auto found = run_command(app, "search", object({{"query", "--help-me"}, {"limit", 30}, {"noSemantic", false}}));
    ASSERT_TRUE(found.result) << found.result.error();
    EXPECT_NE(found.result->json().find("--help-me.txt"), std::string::npos) << found.result->json();

    auto saved = run_command(app, "set_api_key", object({{"key", "-k3y"}}));
    ASSERT_TRUE(saved.result) << saved.result.error();
    EXPECT_EQ(saved.result->json(), "\"API key saved\\n\"");
    EXPECT_EQ(run_command(app, "get_api_key_status").result->json(), "\"configured\"");
    EXPECT_TRUE(run_command(app, "track_interaction", object({{"path", "--help"}, {"action", "open"}})).result);
}
#endif

}  // namespace
