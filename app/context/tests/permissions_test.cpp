// The permission set: the manifests, the expansion of granted entries, the allowed-command table and its
// scopes, and the authority's answers per window.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/scope.hpp"
#include "varlo_context/app_context.hpp"
#include "varlo_context/permissions.hpp"

namespace {

namespace p = varlo::permissions;

// Built once per process and shared by every test; being a function-local static, it is
// constructed on first use, so resolved() and authority() can depend on it in any test order.
const p::ManifestTable& manifests() {
    static const p::ManifestTable t = p::build_manifest_table();
    return t;
}

const p::ResolvedCapability& resolved() {
    // Resolves the app's capability against the manifests once; a failure is reported through
    // EXPECT in whichever test first calls this.
    static const p::ResolvedCapability r = [] {
        auto r = p::resolve(manifests(), p::app_capability());
        EXPECT_TRUE(r) << r.error();
        return std::move(*r);
    }();
    return r;
}

const p::CapabilityAuthority& authority() {
    // make_shared copies the manifest table into shared ownership, so the authority holds its own
    // copy beside the resolved capability.
    static const p::CapabilityAuthority a(std::make_shared<const p::ManifestTable>(manifests()), resolved());
    return a;
}

// Takes the vector by value and returns it sorted, so two lists can be compared regardless of
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Walks every manifest, checks that each map key equals the identifier stored in its entry, and
// sums permissions, default sets, named sets and scope entries; the four totals pin the whole
// table, so any added or dropped entry changes one of them.
TEST(Manifests, NamesInOrderAndTotals) {
    std::vector<std::string> names;
    std::size_t permissions = 0, default_sets = 0, sets = 0, scope_entries = 0;
    for (const auto& [name, m] : manifests()) {
        names.push_back(name);
        permissions += m.permissions.size();
        default_sets += m.default_set ? 1 : 0;
        sets += m.sets.size();
        // No manifest in this table carries a global scope schema.
        EXPECT_FALSE(m.global_scope_schema) << name;
        for (const auto& [id, perm] : m.permissions) {
            EXPECT_EQ(id, perm.identifier);
            // Only permissions that have a scope add their entry count; scopeless ones add
            // nothing.
            if (perm.scope) scope_entries += perm.scope->size();
        }
        for (const auto& [id, set] : m.sets) {
            EXPECT_EQ(id, set.identifier);
            EXPECT_TRUE(set.description.empty());
            // An identifier names a permission or a set, never both.
            EXPECT_FALSE(m.permissions.contains(id)) << name << ":" << id;
        }
    }
    // The expected list is in byte order, so the table has to iterate sorted by name, and the
    // value of crash_report_plugin has to sort between "process" and "shell" for this to pass.
    EXPECT_EQ(names, (std::vector<std::string>{"autostart", "clipboard-manager", "core", "core:app", "core:event",
                                               "core:image", "core:menu", "core:path", "core:resources", "core:tray",
                                               "core:webview", "core:window", "dialog", "fs", "global-shortcut",
                                               "opener", "process", std::string(p::crash_report_plugin), "shell",
                                               "store", "updater"}));
    // 567 is the sum of the per-manifest counts in the next test:
    // 6+12+0+30+8+10+44+16+2+24+36+156+10+140+10+7+4+6+10+28+8.
    EXPECT_EQ(permissions, 567u);
    // Twenty-one manifests and twenty-one default sets, so every manifest has one, "core"
    // included, even though it has no permissions of its own.
    EXPECT_EQ(default_sets, 21u);
    EXPECT_EQ(sets, 151u);
    EXPECT_EQ(scope_entries, 149u);
}

TEST(Manifests, PermissionCountsPerManifest) {
    const std::map<std::string, std::size_t> expected = {
        {"autostart", 6},       {"clipboard-manager", 12}, {"core", 0},         {"core:app", 30},
        {"core:event", 8},      {"core:image", 10},        {"core:menu", 44},   {"core:path", 16},
        {"core:resources", 2},  {"core:tray", 24},         {"core:webview", 36}, {"core:window", 156},
        {"dialog", 10},         {"fs", 140},               {"global-shortcut", 10}, {"opener", 7},
        {"process", 4},         {std::string(p::crash_report_plugin), 6}, {"shell", 10}, {"store", 28},
        {"updater", 8}};
    // at() throws on a missing name, which gtest reports as a failure of this test.
    for (const auto& [name, count] : expected) EXPECT_EQ(manifests().at(name).permissions.size(), count) << name;
}

TEST(Manifests, CommandPermissionsFollowTheNamingRule) {
    const auto& w = manifests().at("core:window").permissions;
    // An allow- permission lists only its command in allow and a deny- permission only in deny,
    // with the hyphens of the permission name as underscores in the command.
    EXPECT_EQ(w.at("allow-set-focus").allow, std::vector<std::string>{"set_focus"});
    EXPECT_TRUE(w.at("allow-set-focus").deny.empty());
    EXPECT_EQ(w.at("deny-set-focus").deny, std::vector<std::string>{"set_focus"});
    EXPECT_TRUE(w.at("deny-set-focus").allow.empty());
    EXPECT_FALSE(w.at("allow-set-focus").scope);
    // replace(5, 1, "-") turns the character at index 5 into a hyphen, so a name such as
    // "abcde_xy" is looked up as "allow-abcde-xy".
    EXPECT_TRUE(manifests().at("core:app").permissions.contains(
        "allow-" + std::string(p::shell_version_command).replace(5, 1, "-")));
}

// One row of the expansion table: a permission reference and the command keys it is expected to
// grant and to deny.
struct ExpansionCase {
    const char* reference;
    std::vector<std::string> allowed;   // command keys, in order
    std::vector<std::string> denied;
};

// A default set can expand to nothing (clipboard-manager:default), and a deny- entry grants
// nothing; allowed lists are compared in order, so the expansion has to keep the manifest's
// command order, e.g. write_file, open, write.
TEST(Expansion, GrantedEntriesAsTabled) {
    const ExpansionCase cases[] = {
        {"clipboard-manager:default", {}, {}},
        {"global-shortcut:default", {}, {}},
        {"dialog:allow-ask", {"plugin:dialog|message"}, {}},
        {"dialog:allow-confirm", {"plugin:dialog|message"}, {}},
        {"dialog:deny-confirm", {}, {"plugin:dialog|message"}},
        {"fs:allow-write-file", {"plugin:fs|write_file", "plugin:fs|open", "plugin:fs|write"}, {}},
        {"fs:deny-write-file", {}, {"plugin:fs|write_file"}},
        {"fs:allow-read-text-file-lines", {"plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next"}, {}},
        {"fs:deny-default", {}, {}},
        {"fs:allow-home-meta", {"plugin:fs|read_dir", "plugin:fs|stat", "plugin:fs|lstat", "plugin:fs|fstat",
                                "plugin:fs|exists", "plugin:fs|size"}, {}},
        {"opener:allow-default-urls", {}, {}},
        {"process:default", {"plugin:process|exit", "plugin:process|restart"}, {}},
        {"autostart:default", {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}, {}},
        {"core:resources:default", {"plugin:resources|close"}, {}},
    };
    for (const ExpansionCase& c : cases) {
        // Keys come back as "plugin:<group>|<command>", also for core groups: core:resources
        // yields "plugin:resources|close".
        auto e = p::expand_commands(manifests(), c.reference);
        ASSERT_TRUE(e) << c.reference << ": " << e.error();
        EXPECT_EQ(e->allowed, c.allowed) << c.reference;
        EXPECT_EQ(e->denied, c.denied) << c.reference;
    }
}

TEST(Expansion, CoreDefaultIsTheNineGroupDefaults) {
    auto e = p::expand_commands(manifests(), "core:default");
    ASSERT_TRUE(e);
    // 92 is the sum of the per-group counts below: 8+4+5+22+8+1+12+4+28.
    EXPECT_EQ(e->allowed.size(), 92u);
    std::map<std::string, int> per_group;
    // substr(7, find('|') - 7) skips the seven characters of "plugin:" and stops at the bar, so
    // "plugin:window|show" gives "window".
    for (const auto& key : e->allowed) per_group[key.substr(7, key.find('|') - 7)]++;
    EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                     {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}}));
    // The core default sets carry no scope entries.
    EXPECT_TRUE(e->scopes.empty());
}

TEST(Expansion, ReferencesSplitAtTheLastColon) {
    // core:window:default is the default set of the manifest core:window, never a manifest "core".
    auto e = p::expand_commands(manifests(), "core:window:default");
    ASSERT_TRUE(e);
    // Twenty-eight keys, the same as the window count inside core:default.
    EXPECT_EQ(e->allowed.size(), 28u);
    for (const auto& key : e->allowed) EXPECT_TRUE(key.starts_with("plugin:window|")) << key;
    // Each reference fails for a different reason: no colon at all, an unknown manifest, an
    // unknown entry in a known manifest, an empty manifest name, and an empty entry name.
    for (const char* bad : {"core", "nope:default", "fs:nope", "core:window:nope", ":default", "fs:"})
        EXPECT_FALSE(p::expand_commands(manifests(), bad)) << bad;
}

TEST(Expansion, ScopeEntriesOfFileSystemLocations) {
    const auto scope_of = [](const char* ref) {
        auto e = p::expand_commands(manifests(), ref);
        EXPECT_TRUE(e) << ref;
        std::vector<std::string> paths;
        // scopes["fs"] yields an empty list when the reference has no fs scope; every entry is
        // expected to carry a "path" string.
        for (const auto& v : e->scopes["fs"]) paths.push_back(*v.find_string("path"));
        return paths;
    };
    EXPECT_EQ(scope_of("fs:scope-home-index"), std::vector<std::string>{"$HOME"});
    EXPECT_EQ(scope_of("fs:scope-home"), (std::vector<std::string>{"$HOME", "$HOME/*"}));
    EXPECT_EQ(scope_of("fs:scope-home-recursive"), (std::vector<std::string>{"$HOME", "$HOME/**"}));
    EXPECT_EQ(scope_of("fs:scope-app-index"),
              (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    // Ten patterns, i.e. two for each of the five app folders listed by fs:scope-app-index.
    EXPECT_EQ(scope_of("fs:scope-app").size(), 10u);
    EXPECT_EQ(scope_of("fs:scope-app-recursive").size(), 10u);
    EXPECT_EQ(scope_of("fs:allow-desktop-read-recursive"), (std::vector<std::string>{"$DESKTOP", "$DESKTOP/**"}));

    // What the patterns admit once the variable is resolved: the folder, its entries, everything below.
    const auto admits = [](const std::vector<std::string>& patterns, const char* path) {
        std::vector<std::string> resolved;
        for (auto s : patterns) resolved.push_back(s.replace(0, 5, "/home/u"));
        // No deny patterns; the third argument is the literal-leading-dot setting, as in the
        // dot-folder test below, and is off here.
        auto scope = shell::scope::PathScope::compile(resolved, {}, false);
        return scope && scope->allows(path);
    };
    EXPECT_TRUE(admits(scope_of("fs:scope-home-index"), "/home/u"));
    EXPECT_FALSE(admits(scope_of("fs:scope-home-index"), "/home/u/a"));
    EXPECT_TRUE(admits(scope_of("fs:scope-home"), "/home/u/a"));
    // A single "*" matches one level, so a path two levels below the folder is refused.
    EXPECT_FALSE(admits(scope_of("fs:scope-home"), "/home/u/a/b"));
    EXPECT_TRUE(admits(scope_of("fs:scope-home-recursive"), "/home/u/a/b"));
}

TEST(AllowedCommands, CountsAndShape) {
    const auto& allowed = resolved().allowed;
    // Keys map to lists of entries: 135 keys hold 139 entries because four keys hold two entries
    // each (the doubled list checked below), 135 + 4 = 139.
    EXPECT_EQ(allowed.size(), 135u);
    std::size_t entries = 0, scoped = 0, patterns = 0;
    std::map<std::string, int> per_plugin;
    std::vector<std::string> doubled;
    for (const auto& [key, list] : allowed) {
        entries += list.size();
        per_plugin[key.substr(7, key.find('|') - 7)]++;
        if (list.size() == 2) doubled.push_back(key);
        for (const auto& e : list) {
            scoped += e.scope_id ? 1 : 0;
            patterns += e.windows.size();
            EXPECT_TRUE(e.webviews.empty());
            // Every entry is limited to windows and to the app's own origin, with no webview
            // patterns.
            EXPECT_TRUE(e.local_origin);
        }
    }
    EXPECT_EQ(entries, 139u);
    // Thirteen scoped entries: the eleven fs keys, opener open_path and shell execute, matching
    // the scope ids checked in the next test.
    EXPECT_EQ(scoped, 13u);
    // 139 entries × 2 window patterns = 278, minus one because start_dragging lists only "main",
    // gives 277.
    EXPECT_EQ(patterns, 277u);
    EXPECT_TRUE(resolved().denied.empty());
    const std::string bridge(p::crash_report_plugin);
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{
                              {"app", 8}, {"autostart", 3}, {"clipboard-manager", 1}, {"dialog", 3}, {"event", 4},
                              {"fs", 11}, {"global-shortcut", 3}, {"image", 5}, {"menu", 22}, {"opener", 3},
                              {"path", 8}, {"process", 1}, {"resources", 1}, {bridge, 2}, {"shell", 2}, {"store", 4},
                              {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 34}}));
    EXPECT_EQ(sorted(doubled), sorted({"plugin:app|version", "plugin:opener|reveal_item_in_dir",
                                       "plugin:" + bridge + "|breadcrumb", "plugin:" + bridge + "|envelope"}));
    for (const auto& key : doubled) {
        const auto& list = allowed.at(key);
        // Neither entry of a doubled key carries a command scope.
        EXPECT_FALSE(list[0].scope_id || list[1].scope_id) << key;
    }
    // The window patterns, "main" and then "settings", except for dragging.
    for (const auto& [key, list] : allowed)
        for (const auto& e : list) {
            std::vector<std::string> labels;
            for (const auto& g : e.windows) labels.push_back(g.pattern());
            const std::vector<std::string> expected =
                key == "plugin:window|start_dragging" ? std::vector<std::string>{"main"}
                                                      : std::vector<std::string>{"main", "settings"};
            EXPECT_EQ(labels, expected) << key;
        }
}

TEST(AllowedCommands, CommandAndGlobalScopes) {
    const auto& r = resolved();
    // Command scopes are keyed by id, 1 to 3, and allowed entries refer to them through scope_id.
    ASSERT_EQ(r.command_scopes.size(), 3u);
    const json::Value everything = json::Object{{"path", "/**"}};
    EXPECT_EQ(r.command_scopes.at(1).allow, std::vector<json::Value>{everything});
    EXPECT_EQ(r.command_scopes.at(2).allow, std::vector<json::Value>{everything});
    // Scope 3 is exactly sidecar_argument_scope(), the sixteen entries tried against command lines
    // at the end of this file.
    EXPECT_EQ(r.command_scopes.at(3).allow, varlo::permissions::sidecar_argument_scope());
    EXPECT_EQ(r.command_scopes.at(3).allow.size(), 16u);
    for (const auto& s : r.command_scopes) EXPECT_TRUE(s.second.deny.empty());
    EXPECT_EQ(r.allowed.at("plugin:opener|open_path").front().scope_id, 1u);
    EXPECT_EQ(r.allowed.at("plugin:shell|execute").front().scope_id, 3u);
    for (const auto& [key, list] : r.allowed)
        if (key.starts_with("plugin:fs|")) {
            EXPECT_EQ(list.front().scope_id, 2u) << key;
        }

    // Only opener has a global scope, and its allow entries are the URL patterns of four schemes.
    ASSERT_EQ(r.global_scopes.size(), 1u);
    std::vector<std::string> urls;
    for (const auto& v : r.global_scopes.at("opener").allow) urls.push_back(*v.find_string("url"));
    EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// One authority question: plugin and command are passed as separate strings, local tells whether
// the calling page is of the app's origin, and allowed is the expected answer.
struct CallCase {
    const char* plugin;
    const char* command;
    const char* window;
    bool local;
    bool allowed;
};

// Gives gtest a readable label for a failing parameter, e.g. "window|show from main (remote)".
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.plugin << "|" << c.command << " from " << c.window << (c.local ? "" : " (remote)");
}

class Authority : public testing::TestWithParam<CallCase> {};

TEST_P(Authority, AllowsOrRefuses) {
    const CallCase& c = GetParam();
    // Only whether resolve yields a grant is compared here; the scopes a grant carries are checked
    // in the AuthorityGrant tests.
    EXPECT_EQ(authority().resolve(c.plugin, c.command, c.window, c.local).has_value(), c.allowed);
}

// The refused rows are commands outside the allowed table built above, start_dragging from
// "settings", and the deny-by-default rows at the end: an unknown, differently cased or empty
// label, a remote page, a bar on either side of the separator, a "core:" plugin prefix and an
// empty plugin.
INSTANTIATE_TEST_SUITE_P(PerWindow, Authority, testing::Values(
    CallCase{"window", "show", "main", true, true},
    CallCase{"window", "hide", "settings", true, true},
    CallCase{"window", "set_title", "main", true, false},
    CallCase{"window", "minimize", "settings", true, false},
    CallCase{"window", "start_dragging", "main", true, true},
    CallCase{"window", "start_dragging", "settings", true, false},
    CallCase{"process", "restart", "settings", true, true},
    CallCase{"process", "exit", "main", true, false},
    CallCase{"clipboard-manager", "write_text", "main", true, true},
    CallCase{"clipboard-manager", "read_text", "main", true, false},
    CallCase{"fs", "open", "main", true, true},
    CallCase{"fs", "read", "settings", true, true},
    CallCase{"fs", "write_file", "main", true, false},
    CallCase{"fs", "remove", "main", true, false},
    CallCase{"fs", "read_dir", "main", true, false},
    CallCase{"opener", "open_path", "main", true, true},
    CallCase{"opener", "open_url", "settings", true, true},
    CallCase{"shell", "execute", "main", true, true},
    CallCase{"shell", "spawn", "main", true, false},
    CallCase{"event", "listen", "main", true, true},
    CallCase{"resources", "close", "main", true, true},
    CallCase{"updater", "download_and_install", "settings", true, true},
    CallCase{"dialog", "open", "settings", true, true},
    CallCase{"store", "clear", "settings", true, false},
    // Deny by default: another window, a remote page, a key spelled across the separator.
    CallCase{"window", "show", "other", true, false},
    CallCase{"window", "show", "Main", true, false},
    CallCase{"window", "show", "", true, false},
    CallCase{"window", "show", "main", false, false},
    CallCase{"fs|open", "", "main", true, false},
    CallCase{"fs", "open|", "main", true, false},
    CallCase{"core:window", "show", "main", true, false},
    CallCase{"", "search", "main", true, false}));

// A grant carries the matched entry's command scope and its plugin's global scope, each possibly
// absent: fs open has only the first, opener open_url only the second, open_path both, window show
// neither.
TEST(AuthorityGrant, CarriesTheEntryScopeAndThePluginGlobalScope) {
    auto fs = authority().resolve("fs", "open", "main", true);
    ASSERT_TRUE(fs && fs->command_scope);
    EXPECT_EQ(fs->command_scope->allow, std::vector<json::Value>{json::Value(json::Object{{"path", "/**"}})});
    EXPECT_FALSE(fs->global_scope);

    auto open_path = authority().resolve("opener", "open_path", "settings", true);
    ASSERT_TRUE(open_path && open_path->command_scope && open_path->global_scope);
    // Four allow entries, one per URL scheme.
    EXPECT_EQ(open_path->global_scope->allow.size(), 4u);
    auto open_url = authority().resolve("opener", "open_url", "main", true);
    ASSERT_TRUE(open_url);
    EXPECT_FALSE(open_url->command_scope);
    ASSERT_TRUE(open_url->global_scope);

    auto show = authority().resolve("window", "show", "main", true);
    ASSERT_TRUE(show);
    EXPECT_FALSE(show->command_scope || show->global_scope);
}

TEST(AuthorityGrant, FileSystemScopeReachesDotFolders) {
    auto grant = authority().resolve("fs", "open", "main", true);
    ASSERT_TRUE(grant && grant->command_scope);
    std::vector<std::string> patterns;
    for (const auto& v : grant->command_scope->allow) patterns.push_back(*v.find_string("path"));
    const json::Value config = varlo::plugin_configuration();
    const json::Value* fs_config = config.find("fs");
    ASSERT_TRUE(fs_config);
    // find returns a pointer, and ->as_bool here expects the key to be present in the
    // configuration.
    const bool literal_dot = fs_config->find("requireLiteralLeadingDot")->as_bool();
    auto scope = shell::scope::PathScope::compile(patterns, {}, literal_dot);
    ASSERT_TRUE(scope);
    for (const char* path : {"/home/u/notes.md", "/home/u/.config/app/settings.json", "/home/u/.hidden"})
        EXPECT_TRUE(scope->allows(path)) << path;
    // Had the setting been on, the same scope would stop at dot-folders.
    auto strict = shell::scope::PathScope::compile(patterns, {}, true);
    ASSERT_TRUE(strict);
    // Compiled with the setting on, the same pattern no longer reaches a path inside ".config".
    EXPECT_FALSE(strict->allows("/home/u/.config/app/settings.json"));
}

TEST(AuthorityGrant, OpenerUrlSchemes) {
    auto grant = authority().resolve("opener", "open_url", "main", true);
    ASSERT_TRUE(grant && grant->global_scope);
    std::vector<std::string> allow;
    for (const auto& v : grant->global_scope->allow) allow.push_back(*v.find_string("url"));
    // The four allowed schemes are accepted with any rest of the URL; file, javascript, ssh and
    // data URLs are refused because no pattern starts with their scheme.
    const std::pair<const char*, bool> cases[] = {
        {"mailto:me@example.org", true}, {"tel:+123", true}, {"http://example.org/", true},
        {"https://example.org/x?y", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ssh://host", false}, {"data:text/html,hi", false}};
    for (auto [url, ok] : cases) EXPECT_EQ(shell::scope::url_allowed(allow, {}, url), ok) << url;
}

// One engine command line and whether the sidecar scope is expected to accept it.
struct SidecarCase {
    std::vector<std::string> args;
    bool allowed;
};

TEST(SidecarArgumentScope, EngineCommandLines) {
    auto grant = authority().resolve("shell", "execute", "main", true);
    ASSERT_TRUE(grant && grant->command_scope);
    // Parses the sixteen JSON allow entries into matchers; the error text is printed if any of
    // them fails to parse.
    auto scope = shell::scope::SidecarScope::from_json(grant->command_scope->allow);
    ASSERT_TRUE(scope) << scope.error();
    ASSERT_EQ(scope->entries().size(), 16u);
    // Each refused row differs from an accepted one in a single detail: a relative or root path, a
    // NUL byte in the path, a letter O inside the number, --no-semantic with an empty query,
    // --preset together with --paths, an unknown preset or action, an empty key, a missing --json,
    // or no arguments at all.
    const SidecarCase cases[] = {
        // One line that each of the sixteen entries allows, in their order.
        {{"search", "quarterly report", "--json", "--limit", "30", "--no-semantic"}, true},
        {{"search", "quarterly report", "--json", "--limit", "30"}, true},
        {{"search", "", "--json", "--limit", "20"}, true},
        {{"index", "status", "--json"}, true},
        {{"--version"}, true},
        {{"track", "/home/u/a.pdf", "--action", "preview"}, true},
        {{"doctor", "--json"}, true},
        {{"index", "add-path", "~/Projects"}, true},
        {{"index", "rebuild"}, true},
        {{"index", "rebuild", "--preset", "full_home"}, true},
        {{"index", "rebuild", "--paths", "/home/u/a,/home/u/b"}, true},
        {{"index", "sync"}, true},
        {{"index", "init"}, true},
        {{"index", "init", "--preset", "everything"}, true},
        {{"config", "set-key", "key-abc"}, true},
        {{"config", "get-key"}, true},
        // Lines that no entry allows.
        {{"index", "add-path", "/home/u/Documents"}, true},
        {{"index", "add-path", "Documents"}, false},
        {{"index", "add-path", "/"}, false},
        {{"index", "add-path", std::string("/home/u\0/x", 10)}, false},
        {{"search", "q", "--json", "--limit", "2O"}, false},
        {{"search", "", "--json", "--limit", "20", "--no-semantic"}, false},
        {{"index", "rebuild", "--preset", "personal", "--paths", "/home/u"}, false},
        {{"index", "rebuild", "--preset", "nothing"}, false},
        {{"track", "a b", "--action", "open"}, false},
        {{"track", "/a", "--action", "delete"}, false},
        {{"config", "set-key", ""}, false},
        {{"doctor"}, false},
        {{"rm", "-rf", "/"}, false},
        {{}, false},
    };
    for (const SidecarCase& c : cases) {
        std::string line;
        // Brackets each argument in the failure message so empty arguments and spaces show, e.g.
        // [search][].
        for (const auto& a : c.args) line += "[" + a + "]";
        EXPECT_EQ(scope->check("binaries/varlo", true, c.args).has_value(), c.allowed) << line;
    }
    // The scope names the engine only.
    EXPECT_FALSE(scope->check("binaries/varlo-ocr", true, {"--version"}));
    // The same program with the boolean false is refused as well, so a check succeeds only when
    // both the program name and the boolean match.
    EXPECT_FALSE(scope->check("binaries/varlo", false, {"--version"}));
}

}  // namespace
