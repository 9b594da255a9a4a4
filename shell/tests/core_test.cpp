// The bridge and routing of the core against an in-memory backend: answers exactly once, the caller's window
// from the web view, plug-in calls only with the authority's grant, events and window notifications.
#include <gtest/gtest.h>

#include <thread>

#include "core.hpp"
#include "fake_backend.hpp"

namespace shell {
namespace {

// Builds a window config with the given label and the page "index.html"; callers set any other
// field, such as create, themselves.
WindowConfig window_config(std::string label) {
    WindowConfig w;
    w.label = std::move(label);
    w.page = "index.html";
    return w;
}

// Allows the listed plug-in commands ("plugin|command") for the listed windows, from local pages only.
class TableAuthority : public CommandAuthority {
public:
    // Maps a "plugin|command" key to the window labels that may call it; a key missing here is
    // refused for every window.
    std::map<std::string, std::vector<std::string>> allowed;
    // Every query is recorded as "key@window", even refused ones, because the push comes before
    // any check; it is mutable so the const resolve can append.
    mutable std::vector<std::string> asked;
    // Refuses any non-local origin or unlisted key, then grants only if the calling window is
    // listed. For example, "echo"/"say" from "main" yields a grant whose scope allows just the
    // value "echo|say" and has an empty second list.
    std::optional<Grant> resolve(std::string_view plugin, std::string_view command, std::string_view window,
                                 bool local_origin) const override {
        std::string key = std::string(plugin) + "|" + std::string(command);
        asked.push_back(key + "@" + std::string(window));
        auto it = allowed.find(key);
        if (!local_origin || it == allowed.end()) return std::nullopt;
        for (auto& w : it->second)
            if (w == window) {
                Grant g;
                g.command_scope = Scope{{json::Value(key)}, {}};
                return g;
            }
        return std::nullopt;
    }
};

// Each test calls start() itself, after SetUp, so a test can first change the authority, as
// NoAuthorityMeansNoPluginCommand does by clearing it.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        authority = std::make_shared<TableAuthority>();
        authority->allowed["echo|say"] = {"main"};
        authority->allowed["event|listen"] = {"main", "settings"};
        authority->allowed["event|unlisten"] = {"main", "settings"};
        authority->allowed["event|emit"] = {"main", "settings"};
        authority->allowed["window|start_dragging"] = {"main"};
        authority->allowed["window|hide"] = {"main", "settings"};
        authority->allowed["window|is_visible"] = {"main", "settings"};
        authority->allowed["window|close"] = {"main", "settings"};
        // "echo|missing" is granted, but the echo plug-in has no such command; it shows that a
        // grant does not make a command exist. No key lists the window "later".
        authority->allowed["echo|missing"] = {"main"};
        authority->allowed["echo|open"] = {"main", "settings"};
        authority->allowed["resources|close"] = {"main", "settings"};
    }

    // Builds and runs the app. An ASSERT failure here returns only from start, not from the
    // calling test.
    void start() {
        AppContext ctx;
        ctx.version = "0.1.0";
        ctx.windows = {window_config("main"), window_config("settings"), window_config("later")};
        // "later" is configured but has create set to false, so it is not made at start-up.
        ctx.windows[2].create = false;
        ctx.authority = authority;
        auto b = std::make_unique<testing::FakeBackend>();
        // The raw pointer is taken before the unique_ptr moves into build, so tests can post
        // messages and inspect pages afterwards.
        backend = b.get();
        Plugin echo{"echo", {}, {}};
        // Records the grant it was called with and answers with its own arguments unchanged.
        echo.commands["say"] = [this](PluginCall& c) {
            grants.push_back(c.grant);
            c.responder.resolve(c.args);
        };
        // Stores a counter under the calling window and answers with the id that the resource
        // table returns. The custom deleter counts releases, so tests can see when the table lets
        // the counter go.
        echo.commands["open"] = [this](PluginCall& c) {
            auto counter = std::shared_ptr<int>(new int(0), [this](int* p) {
                ++released;
                delete p;
            });
            c.responder.resolve(c.app->resources().add(c.window_label, counter));
        };
        ASSERT_TRUE(builder.plugin(std::move(echo)));
        // The application handler returns false for names it does not know, and the core then
        // answers "command ... not found".
        builder.invoke_handler([this](CommandRequest& r) { return handle(r); });
        // Logs each notification as "label:kind", with the kind as an integer, and refuses close
        // requests for "settings" only.
        builder.on_window_event([this](Window& w, WindowEvent& e) {
            events.push_back(w.label() + ":" + std::to_string(int(e.kind())));
            if (e.kind() == WindowEventKind::close_requested && w.label() == "settings") e.prevent_close();
        });
        auto built = std::move(builder).build(std::move(ctx), std::move(b));
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
        // run returns here, so tests drive the loop afterwards through the backend's post and
        // drain.
        ASSERT_EQ(app->run(), 0);
    }

    // "greet" answers with the label the core attached to the request, never one from the
    // arguments. "later" keeps the responder so it can answer later. "drop" claims the request and
    // never answers, so the core answers for it. "throw" shows that an exception becomes a failed
    // answer.
    bool handle(CommandRequest& r) {
        if (r.name == "greet") {
            const std::string* who = r.args.find_string("who");
            r.responder.resolve(std::string("hello ") + (who ? *who : "?") + " from " + r.window_label);
            return true;
        }
        if (r.name == "later") {
            held.push_back(std::move(r.responder));
            return true;
        }
        if (r.name == "drop") return true;   // takes the request and forgets it
        if (r.name == "throw") throw std::runtime_error("boom");
        return false;
    }

    // The scripts a window's page received since the last look.
    std::vector<std::string> take(const std::string& label) {
        // drain runs the queued main-loop work first, so answers and events sent from other
        // threads reach the page's script list. The list is cleared after the move because a
        // moved-from vector has unspecified contents.
        backend->drain();
        auto out = std::move(backend->at(label).scripts);
        backend->at(label).scripts.clear();
        return out;
    }
    // Gives the exact script the core sends to settle a call; settled(1, true, "2") gives
    // window.__SHELL__&&window.__SHELL__.settle(1,true,2);
    static std::string settled(int id, bool ok, const std::string& json) {
        return "window.__SHELL__&&window.__SHELL__.settle(" + std::to_string(id) + (ok ? ",true," : ",false,") + json + ");";
    }
    // The event name is quoted in the script and the payload is inserted as raw JSON.
    static std::string emitted(const std::string& name, const std::string& json) {
        return "window.__SHELL__&&window.__SHELL__.emit(\"" + name + "\"," + json + ");";
    }

    std::shared_ptr<TableAuthority> authority;
    Builder builder;
    std::unique_ptr<App> app;
    testing::FakeBackend* backend = nullptr;
    // Responders kept by the "later" command, in arrival order.
    std::vector<Responder> held;
    std::vector<Grant> grants;
    std::vector<std::string> events;
    // Counts how many counters from echo|open the resource table has released.
    int released = 0;
};

TEST_F(Bridge, CreatesTheConfiguredWindowsHiddenWithTheirBridgeScript) {
    start();
    // Only the windows that were created are listed, in configured order. Each starts hidden, with
    // a bridge script built from its label and the app version.
    EXPECT_EQ(app->window_labels(), (std::vector<std::string>{"main", "settings"}));
    EXPECT_FALSE(backend->at("main").visible);
    EXPECT_EQ(backend->at("main").spec.bridge_script, bridge_script("main", "0.1.0"));
    EXPECT_FALSE(app->window("later"));
}

TEST_F(Bridge, ApplicationCommandsAnswerOnceWithTheCallersWindow) {
    start();
    // The "window" argument names "main", but the answer reports "settings", the web view that
    // posted; main's page receives nothing.
    backend->post("settings", R"({"id":1,"cmd":"greet","args":{"who":"ann","window":"main"}})");
    EXPECT_EQ(take("settings"), std::vector<std::string>{settled(1, true, R"("hello ann from settings")")});
    EXPECT_TRUE(take("main").empty());

    // Names must match exactly, including case and trailing spaces. A "plugin:" name needs a known
    // plug-in and a "|command" part, and the arguments must be an object; each failure is settled
    // as false.
    struct Case {
        const char* text;
        std::string answer;
    } cases[] = {
        {R"({"id":2,"cmd":"Greet","args":{}})", settled(2, false, R"("command Greet not found")")},
        {R"({"id":3,"cmd":"greet ","args":{}})", settled(3, false, R"("command greet  not found")")},
        {R"({"id":4,"cmd":"throw","args":{}})", settled(4, false, R"("command throw failed: boom")")},
        {R"({"id":5,"cmd":"drop","args":{}})", settled(5, false, R"("command was dropped without an answer")")},
        {R"({"id":6,"cmd":"plugin:nope|x","args":{}})", settled(6, false, R"("command plugin:nope|x not found")")},
        {R"({"id":7,"cmd":"plugin:echo","args":{}})", settled(7, false, R"("command plugin:echo not found")")},
        {R"({"id":8,"cmd":"greet","args":[]})", settled(8, false, R"("command greet arguments must be an object")")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        backend->post("main", c.text);
        EXPECT_EQ(take("main"), std::vector<std::string>{c.answer});
    }
    // Each call above was settled, so none is left pending.
    EXPECT_EQ(app->core().pending_calls(), 0u);
}

TEST_F(Bridge, LateAnswersFromOtherThreadsSettleExactlyOnceOnTheMainLoop) {
    start();
    backend->post("main", R"({"id":10,"cmd":"later","args":{}})");
    backend->post("main", R"({"id":11,"cmd":"later","args":{}})");
    ASSERT_EQ(held.size(), 2u);
    // The thread captures copies of the responders; each copy answers the same call, so a call
    // still settles only once across copies.
    std::thread t([r0 = held[0], r1 = held[1]] {
        r1.resolve(json::Value(2));
        // The reject answers call 10 first, so the resolve on the next line has no effect.
        r0.reject("failed late");
        r0.resolve(json::Value(3));   // a second answer is ignored
    });
    t.join();
    EXPECT_TRUE(backend->at("main").scripts.empty());   // nothing reaches the page off the main loop
    // Answers reach the page in the order they were given, 11 before 10, not in id order.
    EXPECT_EQ(take("main"), (std::vector<std::string>{settled(11, true, "2"), settled(10, false, R"("failed late")")}));
    // JSON text that a record writer made is handed to the page as written, from any thread.
    backend->post("main", R"({"id":12,"cmd":"later","args":{}})");
    // The writer's text, key order included, reaches the page verbatim instead of being
    // re-serialised.
    std::thread([r = held[2]] { r.resolve(JsonText::from_writer(R"({"z":[1,2],"a":null})")); }).join();
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(12, true, R"({"z":[1,2],"a":null})")});
    // Destroying responders that have already answered sends nothing more.
    held.clear();
    EXPECT_TRUE(take("main").empty());
    EXPECT_EQ(app->core().pending_calls(), 0u);
}

TEST_F(Bridge, CallsOfAClosedWindowOrAReplacedPageAreDroppedQuietly) {
    start();
    backend->post("main", R"({"id":1,"cmd":"later","args":{}})");
    backend->post("settings", R"({"id":1,"cmd":"later","args":{}})");
    // Reloading the settings page drops its pending call, since a new page may reuse id 1.
    backend->sink_->on_page_loaded("settings");   // the settings page reloaded: its ids start again
    // Closing main drops its pending call as well, so no call is left pending.
    ASSERT_TRUE(app->window("main")->close());
    EXPECT_FALSE(app->window("main"));
    EXPECT_EQ(app->core().pending_calls(), 0u);

    // Answers to dropped calls reach neither page.
    held[0].resolve(json::Value(1));
    held[1].resolve(json::Value(1));
    EXPECT_TRUE(take("settings").empty());
    // A message from a web view the core no longer knows is dropped.
    backend->post("main", R"({"id":2,"cmd":"greet","args":{}})");
    // Nothing is answered and nothing becomes pending.
    backend->drain();
    EXPECT_EQ(app->core().pending_calls(), 0u);
    held.clear();
    app.reset();   // an answer can outlive the application
}

TEST_F(Bridge, MalformedMessagesAreAnsweredWhenTheyCanBeAndDroppedOtherwise) {
    start();
    // Without a usable numeric id a message cannot be answered, so empty, broken, null, id-less
    // and string-id messages all produce no script.
    for (auto text : {"", "{", "null", R"({"cmd":"greet"})", R"({"id":"x","cmd":"greet"})"}) {
        SCOPED_TRACE(text);
        backend->post("main", text);
        EXPECT_TRUE(take("main").empty());
    }
    // With an id but no command name, the message can still be refused by answer.
    backend->post("main", R"({"id":3})");
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(3, false, R"("message has no command name")")});
    // The "who" string alone is max_message_bytes long, so the message is over the limit and is
    // dropped unanswered despite its id.
    backend->post("main", R"({"id":4,"cmd":"greet","args":{"who":")" + std::string(max_message_bytes, 'a') + "\"}}");
    EXPECT_TRUE(take("main").empty());
}

TEST_F(Bridge, PluginCommandsRunOnlyWithTheAuthoritysGrantForTheCallingWindow) {
    start();
    // The plug-in receives the grant from the authority and echoes its arguments.
    backend->post("main", R"({"id":1,"cmd":"plugin:echo|say","args":{"x":1}})");
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(1, true, R"({"x":1})")});
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].command_scope->allow, std::vector<json::Value>{json::Value("echo|say")});

    // The message cannot speak for another window, and a foreign page gets nothing.
    backend->post("settings", R"({"id":2,"cmd":"plugin:echo|say","args":{"label":"main","window":"main"}})");
    EXPECT_EQ(take("settings"),
              std::vector<std::string>{settled(2, false, R"("plugin:echo|say not allowed on window \"settings\"")")});
    // The third argument marks the page as a non-local origin, which the authority refuses even
    // for a listed window.
    backend->post("main", R"({"id":3,"cmd":"plugin:echo|say","args":{}})", false);
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(3, false, R"("plugin:echo|say not allowed on window \"main\"")")});
    // Application commands are refused from a remote page too, with their own message, before the
    // handler sees them.
    backend->post("main", R"({"id":5,"cmd":"greet","args":{}})", false);
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(5, false, R"("command greet not allowed from a remote page")")});
    // Allowed but not a command of the plug-in.
    backend->post("main", R"({"id":4,"cmd":"plugin:echo|missing","args":{}})");
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(4, false, R"("command plugin:echo|missing not found")")});
    EXPECT_EQ(grants.size(), 1u);
    EXPECT_EQ(authority->asked.back(), "echo|missing@main");

    // The shell's window commands act on the caller and are behind the authority too.
    backend->post("main", R"({"id":-1,"cmd":"plugin:window|start_dragging","args":{"label":"settings"}})");
    backend->post("settings", R"({"id":-1,"cmd":"plugin:window|start_dragging","args":{}})");
    backend->drain();
    EXPECT_EQ(backend->drags, std::vector<std::string>{"main"});
}

TEST_F(Bridge, NoAuthorityMeansNoPluginCommand) {
    authority = nullptr;
    start();
    // With no authority at all, every plug-in command is refused for every window.
    backend->post("main", R"({"id":1,"cmd":"plugin:echo|say","args":{}})");
    EXPECT_EQ(take("main"), std::vector<std::string>{settled(1, false, R"("plugin:echo|say not allowed on window \"main\"")")});
}

TEST_F(Bridge, EventsReachEveryPageAndWindowNotificationsOnlyTheirOwn) {
    start();
    app->emit("index-sync", json::Value("syncing"));
    // An event emitted from another thread still reaches each page, after the earlier one, once
    // the loop drains.
    std::thread([a = app.get()] { a->emit("index-progress", json::Value("x")); }).join();
    for (auto label : {"main", "settings"})
        EXPECT_EQ(take(label), (std::vector<std::string>{emitted("index-sync", R"("syncing")"),
                                                         emitted("index-progress", R"("x")")}));

    backend->post("main", R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"index-sync"}})");
    // Listening needs a valid event name, so "bad name!" is refused.
    backend->post("main", R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"bad name!"}})");
    // An event emitted by one page reaches every page, the sender included.
    backend->post("settings", R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"theme-changed","payload":"dark"}})");
    // On main, the theme-changed event comes before the answers to calls 1 and 2, and "listen"
    // answers 1.
    EXPECT_EQ(take("main"), (std::vector<std::string>{emitted("theme-changed", R"("dark")"), settled(1, true, "1"),
                                                     settled(2, false, R"("invalid event name")")}));
    EXPECT_EQ(take("settings"), (std::vector<std::string>{emitted("theme-changed", R"("dark")"), settled(3, true, "null")}));

    ASSERT_TRUE(app->window("main")->show());
    ASSERT_TRUE(app->window("main")->set_focus());
    // Showing and focusing main, then the page's hide command, give main's page the focus and
    // hidden notifications before the answer. Settings' page and the handler see nothing for
    // settings.
    backend->post("main", R"({"id":4,"cmd":"plugin:window|hide","args":{}})");
    EXPECT_EQ(take("main"), (std::vector<std::string>{emitted("window:focus", "null"), emitted("window:hidden", "null"),
                                                     settled(4, true, "null")}));
    EXPECT_TRUE(take("settings").empty());
    EXPECT_EQ(events, (std::vector<std::string>{"main:0", "main:2"}));
}

TEST_F(Bridge, ACloseRequestTheHandlerRefusesKeepsTheWindow) {
    start();
    // The close command is answered with success even though the handler keeps the window open.
    backend->post("settings", R"({"id":1,"cmd":"plugin:window|close","args":{}})");
    EXPECT_EQ(take("settings"), std::vector<std::string>{settled(1, true, "null")});
    EXPECT_TRUE(app->window("settings"));
    // These calls return whether the close was allowed: true for main, and false for settings,
    // which the handler refuses.
    EXPECT_TRUE(backend->sink_->on_window_event("main", WindowEventKind::close_requested));
    EXPECT_FALSE(backend->sink_->on_window_event("settings", WindowEventKind::close_requested));
    ASSERT_TRUE(app->window("main")->close());
    EXPECT_FALSE(app->window("main"));
    // The close command, the two direct close requests and close() each log a request of the same
    // kind. close() then logs one more main entry of another kind.
    EXPECT_EQ(events, (std::vector<std::string>{"settings:3", "main:3", "settings:3", "main:3", "main:4"}));
}

TEST_F(Bridge, PagesReachOnlyTheirOwnResourcesAndLoseThemWithThePage) {
    start();
    backend->post("main", R"({"id":1,"cmd":"plugin:echo|open","args":{}})");
    backend->post("main", R"({"id":2,"cmd":"plugin:echo|open","args":{}})");
    // Resource ids start at 1 and count up: 1, then 2.
    EXPECT_EQ(take("main"), (std::vector<std::string>{settled(1, true, "1"), settled(2, true, "2")}));
    // A resource is found only for its own window and only as the type it was stored as.
    EXPECT_FALSE(app->resources().get<int>("settings", 1));
    EXPECT_FALSE(app->resources().get<double>("main", 1));
    EXPECT_TRUE(app->resources().get<int>("main", 1));

    backend->post("settings", R"({"id":3,"cmd":"plugin:resources|close","args":{"rid":1}})");
    // Settings cannot close main's resource 1.
    EXPECT_EQ(take("settings"), std::vector<std::string>{settled(3, false, R"("resource not found")")});
    backend->post("main", R"({"id":4,"cmd":"plugin:resources|close","args":{"rid":1}})");
    backend->post("main", R"({"id":5,"cmd":"plugin:resources|close","args":{"rid":1}})");
    // Closing releases the counter once, and a second close of the same id fails.
    EXPECT_EQ(take("main"), (std::vector<std::string>{settled(4, true, "null"), settled(5, false, R"("resource not found")")}));
    EXPECT_EQ(released, 1);
    // Reloading main's page releases its remaining resource, id 2, leaving the table empty.
    backend->sink_->on_page_loaded("main");
    EXPECT_EQ(released, 2);
    EXPECT_EQ(app->resources().size(), 0u);
}

TEST(Builder, RefusesReservedAndRepeatedPluginNames) {
    Builder b;
    EXPECT_TRUE(b.plugin(Plugin{"opener", {}, {}}));
    // Refused: a repeated name, the shell's own "window" and "event", "core", names with ':' or
    // '|', and the empty name. Each gives the same error text.
    for (auto name : {"opener", "window", "event", "core", "core:window", "", "a|b"}) {
        SCOPED_TRACE(name);
        auto r = b.plugin(Plugin{name, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "valid plugin");
    }
}

TEST(Builder, SetupRunsPluginsFirstAndAFailureEndsTheLoop) {
    // The body runs once with a succeeding setup and once with a failing one.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        std::vector<std::string> order;
        Builder b;
        EXPECT_TRUE(b.manage<int>(41));
        // A second value of the same type is refused, so state stays 41, as the app setup reports.
        EXPECT_FALSE(b.manage<int>(42));
        ASSERT_TRUE(b.plugin(Plugin{"p", {}, [&](App&) -> std::expected<void, std::string> {
                                        order.push_back("plugin");
                                        return {};
                                    }}));
        b.setup([&](App& a) -> std::expected<void, std::string> {
            // App setup runs after every plug-in setup and already sees the one configured window.
            order.push_back("app " + std::to_string(*a.state<int>()) + " " + std::to_string(a.window_labels().size()));
            // Plug-ins added at run time set themselves up at once; names are checked as the builder does.
            EXPECT_EQ(a.plugin(Plugin{"p", {}, {}}).error(), "valid plugin");
            EXPECT_EQ(a.plugin(Plugin{"window", {}, {}}).error(), "valid plugin");
            EXPECT_EQ(a.plugin(Plugin{"refuses", {}, [](App&) -> std::expected<void, std::string> {
                                          return std::unexpected(std::string("no feed"));
                                      }}).error(),
                      "no feed");
            // The added plug-in's setup runs during app setup, so "updater" comes last in the
            // order.
            EXPECT_TRUE(a.plugin(Plugin{"updater", {}, [&](App&) -> std::expected<void, std::string> {
                                            order.push_back("updater");
                                            return {};
                                        }}));
            if (fail) return std::unexpected(std::string("no hot key"));
            return {};
        });
        AppContext ctx;
        ctx.windows = {window_config("main")};
        auto app = std::move(b).build(std::move(ctx), std::make_unique<testing::FakeBackend>());
        ASSERT_TRUE(app);
        ::testing::internal::CaptureStderr();
        // A failed setup makes run return 1 and print the error, but everything set up before it
        // has already run.
        EXPECT_EQ((*app)->run(), fail ? 1 : 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, fail ? "Failed to setup app: no hot key\n" : "");
        EXPECT_EQ(order, (std::vector<std::string>{"plugin", "app 41 1", "updater"}));
        EXPECT_FALSE((*app)->state<double>());
        // The app can also be used through its ShellHandle base, which sees the same state and
        // windows.
        ShellHandle& handle = **app;
        EXPECT_EQ(*handle.state().try_get<int>(), 41);
        EXPECT_TRUE(handle.window("main"));
    }
}

TEST(Builder, PageScriptsRunInEveryPageAfterTheBridge) {
    Builder b;
    // The script is appended to every page's bridge script as "\n;" + script + "\n", as the check
    // below expects.
    b.page_script("window.reporterReady = true;");
    AppContext ctx;
    ctx.version = "0.1.0";
    ctx.windows = {window_config("main"), window_config("settings")};
    auto backend = std::make_unique<testing::FakeBackend>();
    testing::FakeBackend* fake = backend.get();
    auto app = std::move(b).build(std::move(ctx), std::move(backend));
    ASSERT_TRUE(app);
    EXPECT_EQ((*app)->run(), 0);
    for (auto label : {"main", "settings"}) {
        const std::string& script = fake->at(label).spec.bridge_script;
        const std::string bridge = bridge_script(label, "0.1.0");
        ASSERT_TRUE(script.starts_with(bridge)) << label;
        EXPECT_EQ(script.substr(bridge.size()), "\n;window.reporterReady = true;\n") << label;
    }
}

}  // namespace
}  // namespace shell
