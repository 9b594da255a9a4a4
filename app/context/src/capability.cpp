// The application's capability, its resolution against the manifests into the allowed-command table, and the
// command authority that judges page calls by that table.
#include <string>
#include <utility>
#include <vector>

#include "varlo_context/permissions.hpp"

namespace varlo::permissions {

// "core:window" gives "window" and "core:app" gives "app", while plug-in manifests such as "fs"
// pass through unchanged. Only a leading "core:" is stripped.
std::string plugin_part(std::string_view manifest_name) {
    constexpr std::string_view core = "core:";
    if (manifest_name.starts_with(core)) return std::string(manifest_name.substr(core.size()));
    return std::string(manifest_name);
}

// For example, command_key("window", "close") is "plugin:window|close". Core groups are keyed by
// plugin_part, so they share this form with the plug-ins.
std::string command_key(std::string_view plugin, std::string_view command) {
    std::string key = "plugin:";
    key += plugin;
    key += '|';
    key += command;
    return key;
}

namespace {

// Sets only nest a few levels; a deeper chain can only be a cycle.
constexpr int max_depth = 16;

std::expected<void, std::string> expand_into(const ManifestTable& table, std::string_view manifest_name,
                                             std::string_view identifier, int depth,
                                             std::vector<ResolvedPermission>& out);

// Splits at the last colon, so "core:window:allow-close" names manifest "core:window" and
// identifier "allow-close". A reference without any colon fails.
std::expected<void, std::string> expand_reference(const ManifestTable& table, std::string_view reference, int depth,
                                                  std::vector<ResolvedPermission>& out) {
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return std::unexpected("permission reference \"" + std::string(reference) + "\" names no manifest");
    return expand_into(table, reference.substr(0, colon), reference.substr(colon + 1), depth, out);
}

// A member that contains a colon is a full reference into any manifest. A bare member is looked up
// in the set's own manifest. Each step down adds one to depth, which is what stops a cycle.
std::expected<void, std::string> expand_set(const ManifestTable& table, std::string_view manifest_name,
                                            const PermissionSet& set, int depth, std::vector<ResolvedPermission>& out) {
    for (const std::string& member : set.members) {
        auto r = member.find(':') != std::string::npos ? expand_reference(table, member, depth + 1, out)
                                                       : expand_into(table, manifest_name, member, depth + 1, out);
        if (!r) return r;
    }
    return {};
}

// Resolution order within a manifest: "default" (the default set), then single permissions, then
// sets. An identifier defined both as a permission and as a set resolves to the permission.
// Results are appended without removing duplicates, so a permission reached twice is listed twice.
std::expected<void, std::string> expand_into(const ManifestTable& table, std::string_view manifest_name,
                                             std::string_view identifier, int depth,
                                             std::vector<ResolvedPermission>& out) {
    const std::string where = std::string(manifest_name) + ":" + std::string(identifier);
    if (depth > max_depth) return std::unexpected("permission set \"" + where + "\" nests too deeply");
    const auto m = table.find(manifest_name);
    if (m == table.end()) return std::unexpected("unknown permission manifest \"" + std::string(manifest_name) + "\"");
    const PluginManifest& manifest = m->second;
    if (identifier == "default") {
        // A manifest without a default set makes "<manifest>:default" expand to nothing, not to an
        // error.
        if (!manifest.default_set) return {};
        return expand_set(table, manifest_name, *manifest.default_set, depth, out);
    }
    if (auto p = manifest.permissions.find(identifier); p != manifest.permissions.end()) {
        // Stores a pointer into the table's map. It stays valid only while that table lives and is
        // not changed.
        out.push_back({std::string(manifest_name), &p->second});
        return {};
    }
    if (auto s = manifest.sets.find(identifier); s != manifest.sets.end())
        return expand_set(table, manifest_name, s->second, depth, out);
    return std::unexpected("unknown permission \"" + where + "\"");
}

shell::Scope path_scope_everything() { return shell::Scope{{json::Object{{"path", "/**"}}}, {}}; }

}  // namespace

std::expected<std::vector<ResolvedPermission>, std::string> expand(const ManifestTable& table,
                                                                   std::string_view reference) {
    std::vector<ResolvedPermission> out;
    auto r = expand_reference(table, reference, 0, out);
    if (!r) return std::unexpected(r.error());
    return out;
}

// Command keys are built from plugin_part of each permission's own manifest, so a set may yield
// keys for several plug-ins. Scope entries are concatenated per plug-in in expansion order.
std::expected<Expansion, std::string> expand_commands(const ManifestTable& table, std::string_view reference) {
    auto permissions = expand(table, reference);
    if (!permissions) return std::unexpected(permissions.error());
    Expansion e;
    for (const ResolvedPermission& rp : *permissions) {
        const std::string plugin = plugin_part(rp.manifest);
        for (const auto& c : rp.permission->allow) e.allowed.push_back(command_key(plugin, c));
        for (const auto& c : rp.permission->deny) e.denied.push_back(command_key(plugin, c));
        if (rp.permission->scope) {
            auto& into = e.scopes[plugin];
            into.insert(into.end(), rp.permission->scope->begin(), rp.permission->scope->end());
        }
    }
    return e;
}

std::vector<json::Value> sidecar_argument_scope() {
    // One line per engine command line; a text is a fixed argument, a validator must match the whole argument.
    struct Arg {
        bool validator;
        std::string_view text;
    };
    const auto F = [](std::string_view t) { return Arg{false, t}; };
    const auto V = [](std::string_view t) { return Arg{true, t}; };
    // F("") is a fixed empty argument, so the third line allows an empty search text, which the
    // V(".+") lines do not.
    const std::vector<std::vector<Arg>> lines = {
        {F("search"), V(".+"), F("--json"), F("--limit"), V("\\d+"), F("--no-semantic")},
        {F("search"), V(".+"), F("--json"), F("--limit"), V("\\d+")},
        {F("search"), F(""), F("--json"), F("--limit"), V("\\d+")},
        {F("index"), F("status"), F("--json")},
        {F("--version")},
        {F("track"), V("\\S+"), F("--action"), V("(open|finder|copy|preview|trash)")},
        {F("doctor"), F("--json")},
        {F("index"), F("add-path"), V("^(/[^\\x00]+|~[^\\x00]*)$")},
        {F("index"), F("rebuild")},
        {F("index"), F("rebuild"), F("--preset"), V("(personal|full_home|everything)")},
        {F("index"), F("rebuild"), F("--paths"), V(".+")},
        {F("index"), F("sync")},
        {F("index"), F("init")},
        {F("index"), F("init"), F("--preset"), V("(personal|full_home|everything)")},
        {F("config"), F("set-key"), V(".+")},
        {F("config"), F("get-key")},
    };
    std::vector<json::Value> entries;
    // Each line becomes one scope entry, for example {"args": ["index", "sync"], "name":
    // "binaries/varlo", "sidecar": true}. A validator becomes an object {"validator": pattern} in
    // place of a plain text.
    for (const auto& line : lines) {
        json::Array args;
        for (const Arg& a : line) {
            if (a.validator) args.push_back(json::Object{{"validator", a.text}});
            else args.push_back(a.text);
        }
        entries.push_back(json::Object{{"args", std::move(args)}, {"name", "binaries/varlo"}, {"sidecar", true}});
    }
    return entries;
}

Capability app_capability() {
    const std::vector<std::string> both = {"main", "settings"};
    const std::vector<std::string> main_only = {"main"};
    // Every grant made through g goes to both windows and carries no scope unless one is passed.
    const auto g = [&](std::string ref, std::optional<shell::Scope> scope = std::nullopt) {
        return Grant{std::move(ref), std::move(scope), both};
    };
    const std::string bridge(crash_report_plugin);
    Capability c;
    c.identifier = "default";
    // resolve numbers scoped grants in list order, so opener:allow-open-path gets scope 1,
    // fs:read-files scope 2 and shell:allow-execute scope 3.
    c.grants = {
        g("core:default"),
        g("autostart:default"),
        g("clipboard-manager:allow-write-text"),
        g("dialog:default"),
        g("opener:default"),
        g("opener:allow-reveal-item-in-dir"),
        // The preview and the open action reach any file the engine found; scopes are numbered in this order.
        g("opener:allow-open-path", path_scope_everything()),
        g("fs:read-files", path_scope_everything()),
        g("shell:allow-execute", shell::Scope{sidecar_argument_scope(), {}}),
        g("shell:allow-open"),
        g("global-shortcut:allow-is-registered"),
        g("global-shortcut:allow-register"),
        g("global-shortcut:allow-unregister"),
        g("process:allow-restart"),
        g(bridge + ":default"),
        g(bridge + ":allow-breadcrumb"),
        g(bridge + ":allow-envelope"),
        g("store:allow-get"),
        g("store:allow-load"),
        g("store:allow-save"),
        g("store:allow-set"),
        g("updater:default"),
        g("core:app:allow-version"),
        g("core:window:allow-center"),
        g("core:window:allow-close"),
        g("core:window:allow-hide"),
        g("core:window:allow-set-focus"),
        g("core:window:allow-show"),
        // Only the search panel has a drag strip.
        Grant{"core:window:allow-start-dragging", std::nullopt, main_only},
    };
    return c;
}

// Each grant is expanded in turn, and the first failure returns without a partial table. A scoped
// grant takes its number even when its reference allows no commands.
std::expected<ResolvedCapability, std::string> resolve(const ManifestTable& table, const Capability& capability) {
    ResolvedCapability out;
    std::uint64_t next_scope = 1;
    for (const Grant& grant : capability.grants) {
        auto e = expand_commands(table, grant.reference);
        if (!e) return std::unexpected(e.error());
        std::optional<std::uint64_t> scope_id;
        if (grant.scope) {
            scope_id = next_scope++;
            out.command_scopes.emplace(*scope_id, *grant.scope);
        }
        // Compiles the grant's window labels again for every key, so each key gets its own
        // CommandEntry. Its webviews stay empty and local_origin keeps its default of true.
        const auto make_entry = [&]() -> std::expected<CommandEntry, std::string> {
            CommandEntry entry;
            entry.scope_id = scope_id;
            for (const std::string& label : grant.windows) {
                auto p = shell::scope::compile_label_pattern(label);
                if (!p) return std::unexpected("window pattern \"" + label + "\": " + p.error());
                entry.windows.push_back(std::move(*p));
            }
            return entry;
        };
        for (const std::string& key : e->allowed) {
            auto entry = make_entry();
            if (!entry) return std::unexpected(entry.error());
            out.allowed[key].push_back(std::move(*entry));
        }
        for (const std::string& key : e->denied) {
            auto entry = make_entry();
            if (!entry) return std::unexpected(entry.error());
            out.denied[key].push_back(std::move(*entry));
        }
        // Global scopes merge across grants by plug-in part, whatever the grant's windows. Two
        // grants that both carry fs scope entries end up in one "fs" scope.
        for (auto& [plugin, entries] : e->scopes) {
            auto& scope = out.global_scopes[plugin];
            scope.allow.insert(scope.allow.end(), entries.begin(), entries.end());
        }
    }
    return out;
}

CapabilityAuthority::CapabilityAuthority(std::shared_ptr<const ManifestTable> manifests, ResolvedCapability resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

namespace {

// The origin check comes first. After it, any one matching window pattern admits the call, and an
// entry with no window patterns admits nothing.
bool entry_admits(const CommandEntry& e, std::string_view window_label, bool local_origin) {
    if (e.local_origin && !local_origin) return false;
    for (const auto& w : e.windows)
        if (w.matches(window_label)) return true;
    return false;
}

}  // namespace

std::optional<shell::Grant> CapabilityAuthority::resolve(std::string_view plugin, std::string_view command,
                                                         std::string_view window_label, bool local_origin) const {
    // Untrusted: plugin and command come from the page's message; only the window label is the shell's own.
    // The key is looked up whole, so a "|" smuggled into either part finds nothing.
    const std::string key = command_key(plugin, command);
    // A deny that matches wins over any allow. A key that is in both tables is refused for every
    // window and origin that the denied entry admits.
    if (auto d = resolved_.denied.find(key); d != resolved_.denied.end())
        for (const CommandEntry& e : d->second)
            if (entry_admits(e, window_label, local_origin)) return std::nullopt;
    const auto a = resolved_.allowed.find(key);
    if (a == resolved_.allowed.end()) return std::nullopt;
    bool allowed = false;
    std::optional<shell::Scope> command_scope;
    // Entries that do not admit the call are skipped. Entries that admit it set allowed even when
    // they carry no scope. A scope number missing from command_scopes is skipped rather than
    // refusing the call.
    for (const CommandEntry& e : a->second) {
        if (!entry_admits(e, window_label, local_origin)) continue;
        allowed = true;
        if (!e.scope_id) continue;
        const auto s = resolved_.command_scopes.find(*e.scope_id);
        if (s == resolved_.command_scopes.end()) continue;
        // Several allowing entries add up their scopes.
        if (!command_scope) command_scope.emplace();
        command_scope->allow.insert(command_scope->allow.end(), s->second.allow.begin(), s->second.allow.end());
        command_scope->deny.insert(command_scope->deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
    // An allowed call with no scoped entry returns a Grant whose command_scope is empty.
    if (!allowed) return std::nullopt;
    shell::Grant grant;
    grant.command_scope = std::move(command_scope);
    // The global scope is looked up by the plugin text exactly as the caller passed it, in the
    // same table that resolve keyed by plugin part.
    if (auto g = resolved_.global_scopes.find(plugin); g != resolved_.global_scopes.end()) grant.global_scope = g->second;
    return grant;
}

}  // namespace varlo::permissions
