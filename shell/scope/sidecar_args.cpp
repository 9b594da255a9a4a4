// The argument scope of sidecar command lines that a page may ask the shell plug-in to run.
#include <algorithm>
#include <string>
#include <vector>

#include "shell/scope.hpp"

namespace shell::scope {

// Builds the scope from JSON entries and stops at the first malformed one. Error texts count
// entries from 1, so a fault in the third entry reads "sidecar scope entry 3".
std::expected<SidecarScope, std::string> SidecarScope::from_json(const std::vector<json::Value>& entries) {
    SidecarScope scope;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const json::Value& e = entries[k];
        const std::string where = "sidecar scope entry " + std::to_string(k + 1);
        const std::string* name = e.find_string("name");
        if (!name) return std::unexpected(where + " has no \"name\"");
        SidecarEntry entry;
        entry.name = *name;
        // "sidecar" is optional. When the key is absent, the field keeps the default that
        // SidecarEntry gives it.
        if (const json::Value* s = e.find("sidecar")) {
            if (!s->is_bool()) return std::unexpected(where + ": \"sidecar\" is not a boolean");
            entry.sidecar = s->as_bool();
        }
        const json::Value* args = e.find("args");
        // A missing "args" leaves the list empty, so that entry admits only a command line with no
        // arguments.
        if (args && !args->is_array()) return std::unexpected(where + ": \"args\" is not a list");
        if (args) {
            for (const json::Value& a : args->as_array()) {
                SidecarArg arg;
                // An argument is either a literal text compared exactly, or an object whose
                // "validator" pattern must match the whole argument. Anything else, such as a
                // number, makes the whole scope fail to load.
                if (a.is_string()) {
                    arg.fixed = a.as_string();
                } else if (const std::string* v = a.find_string("validator")) {
                    auto re = Regex::compile(*v);
                    if (!re) return std::unexpected(where + ": " + re.error());
                    // The compiled pattern is held by a shared pointer to const, so copies of a
                    // SidecarArg, and of the scope, share one Regex.
                    arg.validator = std::make_shared<const Regex>(std::move(*re));
                } else {
                    return std::unexpected(where + ": an argument is neither a text nor a validator");
                }
                entry.args.push_back(std::move(arg));
            }
        }
        scope.entries_.push_back(std::move(entry));
    }
    return scope;
}

// Accepts when some entry with the same name, sidecar flag and argument count accepts every
// position. Otherwise the error reports the first of three tests that failed: name, count, or
// argument.
std::expected<void, std::string> SidecarScope::check(std::string_view name, bool sidecar,
                                                     const std::vector<std::string>& args) const {
    bool named = false;
    bool counted = false;
    std::size_t furthest = 0;   // the longest prefix of arguments that some entry of the right length accepts
    for (const SidecarEntry& e : entries_) {
        if (e.name != name || e.sidecar != sidecar) continue;
        named = true;
        // The count must be equal: an entry never accepts a shorter prefix or extra trailing
        // arguments.
        if (e.args.size() != args.size()) continue;
        counted = true;
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            const SidecarArg& a = e.args[i];
            // Validators use full_match, so ".+" refuses an empty argument. Fixed texts must be
            // equal byte for byte, so "Status" fails against "status".
            const bool ok = a.validator ? a.validator->full_match(args[i]) : a.fixed == args[i];
            if (!ok) break;
        }
        if (i == args.size()) return {};
        // Example: {"search","top-secret","--limit","x"} stops at i=3 in the first search entry
        // and at i=1 in the second ("" differs). So furthest is 3 and the message names argument
        // 4.
        furthest = std::max(furthest, i);
    }
    // The failure texts name the program and a position but never echo an argument value.
    const std::string program = "\"" + std::string(name) + "\"";
    if (!named) return std::unexpected("the scope allows no command line of " + program);
    if (!counted)
        return std::unexpected("the scope allows no command line of " + program + " with " +
                               std::to_string(args.size()) + " arguments");
    // furthest is a 0-based index; adding 1 gives the 1-based position used in the message.
    return std::unexpected("argument " + std::to_string(furthest + 1) + " of " + program +
                           " is not allowed by the scope");
}

}  // namespace shell::scope
