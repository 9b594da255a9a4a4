// The opener plug-in: argument and scope checks in front of the desktop's launcher.
#include "shell/plugins/opener.hpp"

#include "shell/app.hpp"

namespace shell::plugins {

// Reads opener.requireLiteralLeadingDot from the plug-in configuration; a missing "opener" object,
// a missing key or a non-boolean value leaves the OpenerConfig default in place.
OpenerConfig opener_config_from(const json::Value& plugin_configuration) {
    OpenerConfig c;
    if (const json::Value* o = plugin_configuration.find("opener"))
        if (const json::Value* v = o->find("requireLiteralLeadingDot"); v && v->is_bool())
            c.require_literal_leading_dot = v->as_bool();
    return c;
}

// Checks run in a fixed order (path text, no "with", scope from the grant, path inside the scope,
// existence), and the first failure is returned; on success the scoped path is returned, not the
// page's string.
std::expected<std::string, std::string> checked_open_path(const json::Value& args, const Grant& grant,
                                                          const OpenerConfig& config) {
    auto path = text_arg(args, "path");
    if (!path) return path;
    // Untrusted: opening runs whatever application the desktop picks, so a page never names one.
    if (const json::Value* with = args.find("with"); with && !with->is_null())
        return std::unexpected(std::string("opening with a named application is not allowed"));
    // The leading-dot setting from the configuration decides how the grant's patterns are built; a
    // grant that yields no valid scope rejects every path.
    auto scope = path_scope_of(grant, config.require_literal_leading_dot);
    if (!scope) return std::unexpected("invalid opener scope: " + scope.error());
    auto c = scoped_path(*scope, *path);
    if (!c) return std::unexpected(c.error());
    std::error_code ec;
    // The error_code overload never throws: an error while checking, such as a denied lookup,
    // counts as not found, and the message names the path as the page sent it.
    if (!std::filesystem::exists(*c, ec)) return std::unexpected("path not found: " + *path);
    return c;
}

std::expected<std::string, std::string> checked_open_url(const json::Value& args, const Grant& grant) {
    auto url = text_arg(args, "url");
    if (!url) return url;
    if (const json::Value* with = args.find("with"); with && !with->is_null())
        return std::unexpected(std::string("opening with a named application is not allowed"));
    // url_patterns_of fills both lists from the grant, and url_allowed weighs the URL against
    // them.
    std::vector<std::string> allow, deny;
    url_patterns_of(grant, allow, deny);
    if (!scope::url_allowed(allow, deny, *url)) return std::unexpected("not allowed to open url " + *url);
    return url;
}

// "paths" takes precedence over "path": if "paths" is present but not an array of strings, the
// call fails even when "path" is also given; one bad entry fails the whole list.
std::expected<std::vector<std::string>, std::string> checked_reveal_paths(const json::Value& args) {
    std::vector<std::string> raw;
    if (const json::Value* ps = args.find("paths")) {
        if (!ps->is_array()) return std::unexpected(std::string("invalid type for key paths: expected an array"));
        for (auto& p : ps->as_array()) {
            if (!p.is_string()) return std::unexpected(std::string("invalid type for key paths: expected strings"));
            raw.push_back(p.as_string());
        }
    } else if (const std::string* p = args.find_string("path")) {
        raw.push_back(*p);
    } else {
        return std::unexpected(std::string("missing required key paths"));
    }
    // An empty "paths" array reaches here, e.g. {"paths": []}.
    if (raw.empty()) return std::unexpected(std::string("no path to reveal"));
    std::vector<std::string> out;
    for (auto& p : raw) {
        auto c = canonical_path(p, false);
        if (!c) return std::unexpected(c.error());
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // present and is revealed itself.
        auto st = std::filesystem::symlink_status(*c, ec);
        if (ec || st.type() == std::filesystem::file_type::not_found) return std::unexpected("path not found: " + p);
        out.push_back(*c);
    }
    return out;
}

// cfg is shared by setup and open_path; a given config stays fixed, otherwise setup overwrites it
// from the app's configuration, and open_path calls before setup see the defaults.
Plugin make_opener_plugin(std::shared_ptr<Launcher> launcher, std::optional<OpenerConfig> config) {
    auto cfg = std::make_shared<OpenerConfig>(config.value_or(OpenerConfig{}));
    Plugin p;
    p.name = "opener";
    if (!config)
        p.setup = [cfg](App& app) -> std::expected<void, std::string> {
            *cfg = opener_config_from(app.context().plugins);
            return {};
        };
    // *cfg is read at each call, so a value set by setup applies to later calls.
    p.commands["open_path"] = [launcher, cfg](PluginCall& c) {
        auto path = checked_open_path(c.args, c.grant, *cfg);
        if (!path) return c.responder.reject(path.error());
        answer_void(c.responder, launcher->open_path(*path));
    };
    p.commands["open_url"] = [launcher](PluginCall& c) {
        auto url = checked_open_url(c.args, c.grant);
        if (!url) return c.responder.reject(url.error());
        answer_void(c.responder, launcher->open_url(*url));
    };
    p.commands["reveal_item_in_dir"] = [launcher](PluginCall& c) {
        auto paths = checked_reveal_paths(c.args);
        if (!paths) return c.responder.reject(paths.error());
        answer_void(c.responder, launcher->reveal(*paths));
    };
    return p;
}

}  // namespace shell::plugins
