// The permission manifests of the plug-ins and of the shell's core command groups. Each manifest is written
// once as its command list, its default set and its exceptions; the allow-/deny- permissions follow from the
// naming rule, and the file-system scopes and sets from the location kinds.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varlo_context/permissions.hpp"

namespace varlo::permissions {

namespace {

using Names = std::initializer_list<std::string_view>;

// Gives the spelling used in permission identifiers by replacing every underscore with a hyphen,
// so "read_text_file" becomes "read-text-file"; the command names that go into allow and deny
// lists keep their underscores.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// Copies a brace list of views into owned strings, so the result no longer points into the literal
// list it was built from.
std::vector<std::string> texts(Names names) { return {names.begin(), names.end()}; }

// Permissions are keyed by their own identifier. The identifier is copied before p is moved into
// the map in the same call, and insert_or_assign means a later permission with an existing
// identifier replaces the earlier one.
void add_permission(PluginManifest& m, Permission p) {
    std::string id = p.identifier;
    m.permissions.insert_or_assign(std::move(id), std::move(p));
}

// allow-<c> and deny-<c> for every command.
void add_command_permissions(PluginManifest& m, Names commands) {
    // For "read_dir" this adds "allow-read-dir", allowing only "read_dir", and "deny-read-dir",
    // denying only "read_dir". Neither has a scope.
    for (std::string_view c : commands) {
        add_permission(m, Permission{"allow-" + hyphenated(c), {std::string(c)}, {}, std::nullopt});
        add_permission(m, Permission{"deny-" + hyphenated(c), {}, {std::string(c)}, std::nullopt});
    }
}

// The default set is always named "default" and its members are taken as given, with no check that
// they name permissions of this manifest. With no commands, as for "core", the manifest holds
// nothing but its default set.
PluginManifest manifest(Names commands, Names default_set) {
    PluginManifest m;
    add_command_permissions(m, commands);
    m.default_set = PermissionSet{"default", "", texts(default_set)};
    return m;
}

// A location kind's name and the path variables its file-system scopes start from.
struct LocationKind {
    std::string_view kind;
    std::vector<std::string> variables;
};

// Returns the 25 kinds in the order listed. Each kind produces its own scopes and sets in
// fs_manifest.
std::vector<LocationKind> location_kinds() {
    std::vector<LocationKind> kinds;
    for (std::string_view k : {"app", "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache",
                               "config", "data", "desktop", "document", "download", "exe", "font", "home",
                               "localdata", "log", "picture", "public", "resource", "runtime", "temp", "template",
                               "video"}) {
        // "app" covers all the application-specific folders at once, so its scopes carry entries
        // for five variables.
        if (k == "app") {
            kinds.push_back({k, {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}});
        } else {
            // Each other kind has exactly one variable, "$" followed by the kind in capitals;
            // "applog" gives "$APPLOG".
            std::string v = "$";
            // The arithmetic only turns lowercase ASCII letters into capitals, and the listed
            // names contain nothing else.
            for (char c : k) v += static_cast<char>(c - 'a' + 'A');
            kinds.push_back({k, {v}});
        }
    }
    return kinds;
}

// A one-member object, built by insertion: g++ 12 warns falsely about brace-built objects of values.
json::Value one_member(std::string key, json::Value value) {
    json::Object o;
    o.emplace(std::move(key), std::move(value));
    return o;
}

// One scope entry of the form {"path": <path>}.
json::Value path_entry(std::string path) { return one_member("path", std::move(path)); }

PluginManifest fs_manifest() {
    // The default set names two groups and the "deny-default" set, which are all added further
    // down.
    PluginManifest m = manifest(
        {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
         "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
         "seek", "size", "start_accessing_security_scoped_resource", "stat", "stop_accessing_security_scoped_resource",
         "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"},
        {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    // Reading lines needs its continuation; writing a file needs a handle to write through.
    m.permissions["allow-read-text-file-lines"].allow = texts({"read_text_file_lines", "read_text_file_lines_next"});
    // Assigning through operator[] replaces the single-command allow lists made by manifest().
    // Both keys already exist, so no permission without an identifier is created.
    m.permissions["allow-write-file"].allow = texts({"write_file", "open", "write"});

    // Vectors, not initializer lists: a list kept in a pair would outlive the array it points into.
    const std::pair<std::string_view, std::vector<std::string_view>> groups[] = {
        {"read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
        {"read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
        {"write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                       "write_file", "write_text_file"}},
        {"write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                         "write_text_file"}},
        {"create-app-specific-dirs", {"mkdir"}},
        {"read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                              "read_text_file_lines_next", "exists"}},
    };
    // Each group permission allows several commands under one name, with no deny list and no
    // scope. "create-app-specific-dirs" and "read-app-specific-dirs-recursive" are the two that
    // the default set names.
    for (const auto& [id, commands] : groups)
        add_permission(m, Permission{std::string(id), {commands.begin(), commands.end()}, {}, std::nullopt});
    // These permissions allow, deny and scope nothing. The two deny-webview-data ones become the
    // members of "deny-default".
    for (std::string_view id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
        add_permission(m, Permission{std::string(id), {}, {}, std::nullopt});

    for (const LocationKind& k : location_kinds()) {
        const std::string kind(k.kind);
        std::vector<json::Value> direct, index, recursive;
        for (const std::string& v : k.variables) {
            direct.push_back(path_entry(v));
            direct.push_back(path_entry(v + "/*"));
            index.push_back(path_entry(v));
            recursive.push_back(path_entry(v));
            recursive.push_back(path_entry(v + "/**"));
        }
        add_permission(m, Permission{"scope-" + kind, {}, {}, std::move(direct)});
        add_permission(m, Permission{"scope-" + kind + "-index", {}, {}, std::move(index)});
        add_permission(m, Permission{"scope-" + kind + "-recursive", {}, {}, std::move(recursive)});

        // Each set joins one command group with one scope. The meta sets use read-meta with the
        // index or recursive scope, while read and write use read-all or write-all with the direct
        // or recursive scope. For "cache", "allow-cache-read" is {"read-all", "scope-cache"}.
        const std::pair<std::string, std::vector<std::string>> sets[] = {
            {"allow-" + kind + "-meta", {"read-meta", "scope-" + kind + "-index"}},
            {"allow-" + kind + "-meta-recursive", {"read-meta", "scope-" + kind + "-recursive"}},
            {"allow-" + kind + "-read", {"read-all", "scope-" + kind}},
            {"allow-" + kind + "-read-recursive", {"read-all", "scope-" + kind + "-recursive"}},
            {"allow-" + kind + "-write", {"write-all", "scope-" + kind}},
            {"allow-" + kind + "-write-recursive", {"write-all", "scope-" + kind + "-recursive"}},
        };
        // Sets go into m.sets, a map separate from m.permissions. A set identifier such as
        // "allow-cache-read" therefore never replaces a permission.
        for (const auto& [id, members] : sets) m.sets.insert_or_assign(id, PermissionSet{id, "", members});
    }
    // Added after the loop, so the default set's "deny-default" member resolves to a set of the
    // two webview-data denials.
    m.sets.insert_or_assign("deny-default",
                            PermissionSet{"deny-default", "", texts({"deny-webview-data-linux", "deny-webview-data-windows"})});
    return m;
}

}  // namespace

// The table is keyed by plug-in name, with the shell's command groups under "core:<group>".
// emplace leaves an existing entry in place, so a second entry under a name already present would
// be dropped.
ManifestTable build_manifest_table() {
    ManifestTable t;
    // The default set here allows all three commands.
    t.emplace("autostart", manifest({"disable", "enable", "is_enabled"}, {"allow-enable", "allow-disable", "allow-is-enabled"}));
    // The empty default set leaves every clipboard command unallowed until a capability grants it.
    t.emplace("clipboard-manager",
              manifest({"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}));
    // "core" has no commands of its own; its default set only gathers the default sets of the core
    // groups.
    t.emplace("core", manifest({}, {"core:path:default", "core:event:default", "core:window:default",
                                    "core:webview:default", "core:app:default", "core:image:default",
                                    "core:resources:default", "core:menu:default", "core:tray:default"}));

    // Copied into a std::string so that the same text can go into the command list and be
    // hyphenated for the default set.
    const std::string shell_version(shell_version_command);
    PluginManifest app = manifest({"app_hide", "app_show", "bundle_type", "default_window_icon",
                                   "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                                   "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                                   "supports_multiple_windows", "version"},
                                  {});
    // Adding the extra command afterwards gives it the same allow/deny pair as the listed
    // commands.
    add_command_permissions(app, {shell_version});
    // manifest() always sets default_set, so it can be dereferenced here. The members are replaced
    // by eight entries, leaving app_hide, app_show, set_app_theme and the other listed commands
    // out of the default.
    app.default_set->members = {"allow-version", "allow-name", "allow-" + hyphenated(shell_version),
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"};
    t.emplace("core:app", std::move(app));

    // The event group's default set allows all four commands.
    t.emplace("core:event", manifest({"emit", "emit_to", "listen", "unlisten"},
                                     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
    t.emplace("core:image", manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                                     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
    t.emplace("core:menu",
              manifest({"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                        "set_checked", "set_enabled", "set_icon", "set_text", "text"},
                       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
                        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
                        "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
                        "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon"}));
    t.emplace("core:path",
              manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
                       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                        "allow-extname", "allow-basename", "allow-is-absolute"}));
    // "close" is the only resources command, and the default set allows it.
    t.emplace("core:resources", manifest({"close"}, {"allow-close"}));
    t.emplace("core:tray",
              manifest({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                        "set_title", "set_tooltip", "set_visible"},
                       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                        "allow-set-show-menu-on-left-click"}));
    // The webview default set only allows reading positions, sizes and the list of webviews, plus
    // the devtools toggle; creating, closing or changing a webview is not in it.
    t.emplace("core:webview",
              manifest({"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
                        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
                        "set_webview_background_color", "set_webview_focus", "set_webview_position",
                        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
                        "webview_show", "webview_size"},
                       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                        "allow-internal-toggle-devtools"}));
    // The window default set allows the queries and the internal maximize toggle; no setter, show,
    // hide or close is in it.
    t.emplace("core:window",
              manifest({"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
                        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
                        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                        "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
                        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
                        "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
                        "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
                        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
                        "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
                        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
                        "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
                        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
                        "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
                        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme",
                        "title", "toggle_maximize", "unmaximize", "unminimize"},
                       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
                        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
                        "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
                        "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
                        "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
                        "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
                        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
                        "allow-internal-toggle-maximize"}));

    // Asking and confirming are message dialogs under other names.
    PluginManifest dialog = manifest({"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"});
    // "allow-ask" and "allow-confirm" allow the same "message" command as "allow-message", so each
    // of them grants any message dialog.
    for (std::string_view id : {"allow-ask", "allow-confirm"})
        add_permission(dialog, Permission{std::string(id), {"message"}, {}, std::nullopt});
    // Likewise, each deny variant denies "message" itself.
    for (std::string_view id : {"deny-ask", "deny-confirm"})
        add_permission(dialog, Permission{std::string(id), {}, {"message"}, std::nullopt});
    t.emplace("dialog", std::move(dialog));

    // The largest manifest, with its groups, scopes and per-location sets, comes from fs_manifest.
    t.emplace("fs", fs_manifest());
    t.emplace("global-shortcut",
              manifest({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));

    // "allow-default-urls" is in the default set. It allows no command itself and only adds the
    // URL scope built below.
    PluginManifest opener = manifest({"open_path", "open_url", "reveal_item_in_dir"},
                                     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    std::vector<json::Value> urls;
    // Each pattern becomes a scope entry {"url": <pattern>}.
    for (std::string_view u : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back(one_member("url", u));
    add_permission(opener, Permission{"allow-default-urls", {}, {}, std::move(urls)});
    t.emplace("opener", std::move(opener));

    t.emplace("process", manifest({"exit", "restart"}, {"allow-exit", "allow-restart"}));
    // The default set allows envelopes and breadcrumbs but not "event".
    t.emplace(std::string(crash_report_plugin),
              manifest({"breadcrumb", "envelope", "event"}, {"allow-envelope", "allow-breadcrumb"}));
    // Of the shell commands, only "open" is in the default set.
    t.emplace("shell", manifest({"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}));
    t.emplace("store", manifest({"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                                 "reload", "reset", "save", "set", "values"},
                                {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete",
                                 "allow-clear", "allow-reset", "allow-keys", "allow-values", "allow-entries",
                                 "allow-length", "allow-reload", "allow-save"}));
    // The updater's default set allows all four commands.
    t.emplace("updater", manifest({"check", "download", "download_and_install", "install"},
                                  {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
    return t;
}

}  // namespace varlo::permissions
