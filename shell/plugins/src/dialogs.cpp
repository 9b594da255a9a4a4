// The dialog plug-in: the page's options read leniently (an absent or mistyped option takes its default), the
// user's choice answered once the dialog closes.
#include "shell/plugins/dialogs.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/support.hpp"

namespace shell::plugins {
namespace {

// Only a string value counts; a missing key or a value of another type gives nullopt.
std::optional<std::string> optional_text(const json::Value& args, std::string_view key) {
    const std::string* s = args.find_string(key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Only a real boolean is used. A string such as "true", or any other type, gives the fallback.
bool flag(const json::Value& args, std::string_view key, bool fallback) {
    const json::Value* v = args.find(key);
    return v && v->is_bool() ? v->as_bool() : fallback;
}

}  // namespace

Plugin make_dialog_plugin(std::shared_ptr<Dialogs> dialogs) {
    Plugin p;
    p.name = "dialog";
    p.commands["open"] = [dialogs](PluginCall& c) {
        FolderDialog d;
        d.parent = c.window_label;
        d.title = optional_text(c.args, "title").value_or("");
        d.default_path = optional_text(c.args, "defaultPath");
        d.directory = flag(c.args, "directory", false);
        d.multiple = flag(c.args, "multiple", false);
        // The flag is copied out because the callback needs it to shape its answer after the
        // dialog closes.
        bool multiple = d.multiple;
        // An error rejects, and an empty list resolves null. Otherwise a single-choice dialog
        // resolves the first path, and a multiple-choice one resolves an array of all paths; for
        // example ["a","b"] resolves "a" when multiple is false.
        dialogs->choose(d, [r = c.responder, multiple](std::expected<std::vector<std::string>, std::string> paths) {
            if (!paths) return r.reject(paths.error());
            if (paths->empty()) return r.resolve(nullptr);
            if (!multiple) return r.resolve(paths->front());
            json::Array a;
            for (auto& s : *paths) a.emplace_back(s);
            r.resolve(std::move(a));
        });
    };
    p.commands["save"] = [dialogs](PluginCall& c) {
        SaveDialog d;
        d.parent = c.window_label;
        d.title = optional_text(c.args, "title").value_or("");
        d.default_path = optional_text(c.args, "defaultPath");
        // A save dialog answers with at most one path: the first one, or null if the list is
        // empty.
        dialogs->save(d, [r = c.responder](std::expected<std::vector<std::string>, std::string> paths) {
            if (!paths) return r.reject(paths.error());
            if (paths->empty()) return r.resolve(nullptr);
            r.resolve(paths->front());
        });
    };
    p.commands["message"] = [dialogs](PluginCall& c) {
        auto text = text_arg(c.args, "message");
        if (!text) return c.responder.reject(text.error());
        MessageDialog d;
        d.parent = c.window_label;
        d.message = *text;
        d.title = optional_text(c.args, "title").value_or("");
        auto kind = optional_text(c.args, "kind").value_or("info");
        // Any kind other than "warning" or "error", including a misspelt one, becomes info.
        d.kind = kind == "warning" ? MessageKind::warning : kind == "error" ? MessageKind::error : MessageKind::info;
        d.ok_label = optional_text(c.args, "okButtonLabel");
        d.cancel_label = optional_text(c.args, "cancelButtonLabel");
        // Resolves with the boolean the dialog reports.
        dialogs->message(d, [r = c.responder](std::expected<bool, std::string> ok) {
            if (!ok) return r.reject(ok.error());
            r.resolve(*ok);
        });
    };
    return p;
}

}  // namespace shell::plugins
