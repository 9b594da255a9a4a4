// Bodies of the local commands.
#include "commands/local_commands.hpp"

#include <cstdio>

#include "background/index_news.hpp"
#include "base/home.hpp"
#include "base/utf8_decode.hpp"
#include "facilities/panel.hpp"
#include "facilities/services.hpp"

namespace varlo::commands {
namespace {

// Null when no Services object has been registered in the app state, so every caller checks it
// before reaching a member.
Services* services(shell::ShellHandle& app) { return app.state().try_get<Services>(); }

// Fails with its own text when the services or their stores are absent; otherwise hands back
// whatever opening kSettingsFile through the stores gives, failure included.
std::expected<std::shared_ptr<SettingsStore>, std::string> settings_store(shell::ShellHandle& app) {
    auto* s = services(app);
    if (s == nullptr || !s->stores) return std::unexpected(std::string("settings store not available"));
    return s->stores->open(kSettingsFile);
}

}  // namespace

// Lossy decoding turns a home path holding bytes that are not valid UTF-8 into a string the page
// can take, rather than a failure.
CommandResult get_home_dir() {
    auto home = base::home_dir();
    if (!home) return std::unexpected(std::string("could not determine home directory"));
    return json::Value(base::decode_utf8_lossy(std::move(*home)));
}

// The panel named "main" is preferred, with the window of that name as the fallback. A failed hide
// is only logged, and the answer is null even when neither exists.
CommandResult hide_overlay(shell::ShellHandle& app) {
    if (auto panel = find_panel(app, "main")) {
        panel->hide();
    } else if (auto w = app.window("main")) {
        if (auto r = w->hide(); !r) std::fprintf(stderr, "[commands] failed to hide main window: %s\n", r.error().c_str());
    }
    return json::Value(nullptr);
}

CommandResult move_to_trash(shell::ShellHandle& app, const std::string& path) {
    // The trash facility reads a relative path against this process's working folder, which is not a folder the
    // page knows of, and a path cut short at a NUL byte names another file: both are refused before anything is
    // looked at.
    if (path.empty()) return std::unexpected(std::string("failed to trash: no path given"));
    if (path.find('\0') != std::string::npos)
        return std::unexpected(std::string("failed to trash: the path holds a NUL character"));
    // This test comes after the empty check, since front() on an empty string would be undefined.
    if (path.front() != '/') return std::unexpected("failed to trash: not an absolute path: " + path);
    auto* s = services(app);
    if (s == nullptr || !s->trash) return std::unexpected(std::string("failed to trash: no trash available"));
    if (auto r = s->trash->trash(path); !r) return std::unexpected("failed to trash: " + r.error());
    return json::Value(nullptr);
}

// With no HotKeyStatus in the state, a default-made one supplies the text, so this command always
// answers with text, never a failure.
CommandResult get_hotkey_status(shell::ShellHandle& app) {
    auto* status = app.state().try_get<HotKeyStatus>();
    return json::Value(status ? status->text() : HotKeyStatus{}.text());
}

CommandResult get_sync_status(shell::ShellHandle& app) {
    if (auto running = index_work_running(app)) return json::Value(std::move(*running));
    return json::Value(nullptr);
}

// A missing settings window is not a failure. Focus is still tried after a failed show, and both
// failures only reach stderr.
CommandResult open_settings(shell::ShellHandle& app) {
    auto w = app.window("settings");
    if (!w) return json::Value(nullptr);
    if (auto r = w->show(); !r) std::fprintf(stderr, "[commands] failed to show settings window: %s\n", r.error().c_str());
    if (auto r = w->set_focus(); !r)
        std::fprintf(stderr, "[commands] failed to focus settings window: %s\n", r.error().c_str());
    return json::Value(nullptr);
}

CommandResult set_autostart(shell::ShellHandle& app, bool enabled) {
    auto* s = services(app);
    if (s == nullptr || !s->autostart) return std::unexpected(std::string("start at login not available"));
    // The flag picks the call, and its failure text is passed to the page unchanged.
    auto r = enabled ? s->autostart->enable() : s->autostart->disable();
    if (!r) return std::unexpected(std::move(r.error()));
    return json::Value(nullptr);
}

CommandResult get_autostart_status(shell::ShellHandle& app) {
    auto* s = services(app);
    if (s == nullptr || !s->autostart) return std::unexpected(std::string("start at login not available"));
    auto r = s->autostart->is_enabled();
    if (!r) return std::unexpected(std::move(r.error()));
    return json::Value(*r);
}

// A store that cannot be opened is a failure, but a missing or non-string value falls back to
// kDefaultTheme: a stored 3 answers "dark".
CommandResult get_theme(shell::ShellHandle& app) {
    auto store = settings_store(app);
    if (!store) return std::unexpected(std::move(store.error()));
    auto v = (*store)->get(kThemeKey);
    if (v && v->is_string()) return json::Value(v->as_string());
    return json::Value(kDefaultTheme);
}

CommandResult set_theme(shell::ShellHandle& app, std::string theme) {
    auto store = settings_store(app);
    if (!store) return std::unexpected(std::move(store.error()));
    // Stored as given: the pages decide what a preference means.
    (*store)->set(kThemeKey, json::Value(theme));
    // The event goes out only after the store has been set, carrying the same text to the pages.
    app.emit(kThemeChangedEvent, json::Value(std::move(theme)));
    return json::Value(nullptr);
}

}  // namespace varlo::commands
