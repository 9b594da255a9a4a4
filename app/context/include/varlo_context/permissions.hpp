// The permission set of the application's pages: the plug-in permission manifests, the capability that grants
// entries of them to the windows, the allowed-command table it resolves to, and the command authority that the
// shell asks before it runs a page's plug-in command.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "shell/context.hpp"
#include "shell/scope.hpp"

namespace varlo::permissions {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;                    // command names
    std::vector<std::string> deny;                     // command names
    std::optional<std::vector<json::Value>> scope;     // allowed scope entries
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // An identifier of the same manifest, or "<manifest>:<identifier>" of another one.
    std::vector<std::string> members;
};

struct PluginManifest {
    std::optional<PermissionSet> default_set;
    std::optional<json::Value> global_scope_schema;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> sets;
};

using ManifestTable = std::map<std::string, PluginManifest, std::less<>>;

// Every manifest of the application's plug-ins and of the shell's core command groups.
ManifestTable build_manifest_table();

// The name of the crash-report bridge plug-in, under which its manifest and commands go.
inline constexpr std::string_view crash_report_plugin = "reporter";
// The name under which the shell reports its own version through the core:app group.
inline constexpr std::string_view shell_version_command = "shell_version";

// The plug-in part of a command key: a core group ("core:window") is keyed by the word after "core:".
std::string plugin_part(std::string_view manifest_name);
// "plugin:<plug-in>|<command>".
std::string command_key(std::string_view plugin, std::string_view command);

// What granting one reference amounts to: the permissions it stands for, in order, each with its manifest.
struct ResolvedPermission {
    std::string manifest;
    const Permission* permission;
};
// reference: "<manifest>:<identifier>", split at the last colon; "<manifest>:default" is the default set.
std::expected<std::vector<ResolvedPermission>, std::string> expand(const ManifestTable& table,
                                                                   std::string_view reference);

// The commands a reference allows and denies, as command keys, and the scope entries it carries, by plug-in.
struct Expansion {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    std::map<std::string, std::vector<json::Value>, std::less<>> scopes;
};
std::expected<Expansion, std::string> expand_commands(const ManifestTable& table, std::string_view reference);

// One entry of the allowed-command (or denied-command) table.
struct CommandEntry {
    std::optional<std::uint64_t> scope_id;
    std::vector<shell::scope::Glob> windows;    // window-label patterns
    std::vector<shell::scope::Glob> webviews;   // web-view-label patterns
    bool local_origin = true;                   // only the application's own pages may call it
};
using CommandTable = std::map<std::string, std::vector<CommandEntry>, std::less<>>;

// The capability: what it grants, to which windows, with which scope.
struct Grant {
    std::string reference;
    std::optional<shell::Scope> scope;   // the command scope of every command the grant allows
    std::vector<std::string> windows;    // window labels (compiled as patterns)
};
struct Capability {
    std::string identifier;
    std::vector<Grant> grants;
};
// The application's capability for the windows "main" and "settings".
Capability app_capability();
// The argument scope of the shell plug-in's execute command: the engine command lines a page may run.
std::vector<json::Value> sidecar_argument_scope();

struct ResolvedCapability {
    CommandTable allowed;
    CommandTable denied;
    std::map<std::uint64_t, shell::Scope> command_scopes;
    std::map<std::string, shell::Scope, std::less<>> global_scopes;   // by plug-in part
};
// Resolves a capability against the manifests. Each grant that carries a scope gets the next scope number
// (from 1). Fails on an unknown reference or a window label that does not compile.
std::expected<ResolvedCapability, std::string> resolve(const ManifestTable& table, const Capability& capability);

// The command authority over a resolved capability: a plug-in command runs only when its key has an entry
// whose window patterns match the calling window and whose origin the call has, and no denied entry matches.
class CapabilityAuthority final : public shell::CommandAuthority {
public:
    CapabilityAuthority(std::shared_ptr<const ManifestTable> manifests, ResolvedCapability resolved);
    std::optional<shell::Grant> resolve(std::string_view plugin, std::string_view command,
                                        std::string_view window_label, bool local_origin) const override;
    const ManifestTable& manifests() const { return *manifests_; }
    const ResolvedCapability& table() const { return resolved_; }

private:
    std::shared_ptr<const ManifestTable> manifests_;
    ResolvedCapability resolved_;
};

}  // namespace varlo::permissions
