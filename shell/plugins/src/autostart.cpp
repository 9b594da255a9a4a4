// The XDG autostart entry behind start at login.
#include "shell/plugins/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "shell/app.hpp"
#include "shell/plugins/support.hpp"

namespace shell::plugins {
namespace {

// Escapes of a desktop-entry string value: a backslash is written doubled.
std::string value_escape(std::string_view s) {
    // Only the backslash is escaped, so `a\b` becomes `a\\b`. Line breaks never get this far
    // because exec_argument and entry_text reject them first. Applied after exec_argument, a
    // backslash in a path ends up as four backslashes in the file: one, then two, then four.
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// Writes the text to a temporary file beside the target and then renames it over the target, so a
// reader sees either the old entry or the whole new one. The parent folder is created first, and
// an existing folder is not an error.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
    // The temporary file sits in the same folder so that the rename stays within one file system;
    // mkostemp replaces the six X characters with a unique suffix.
    std::string tmpl = file.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("cannot create " + tmpl, errno));
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        // A write interrupted by a signal before it wrote anything is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close and unlink, which may overwrite it.
            int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            return std::unexpected(errno_text("cannot write " + tmpl, err));
        }
        // A short write moves past only the bytes that were written, and the loop sends the rest.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::fchmod(fd, 0644);
    ::fsync(fd);
    ::close(fd);
    // rename replaces any existing entry in one step; on failure the temporary file is removed so
    // none is left behind.
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected(errno_text("cannot write " + file.string(), err));
    }
    return {};
}

// Strips spaces, tabs and a carriage return from the end, but only spaces and tabs from the front;
// for example "  Hidden = true\r" becomes "Hidden = true".
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

}  // namespace

// Wraps one argument in double quotes, putting a backslash before `"`, backtick, `$` and `\`, and
// doubling `%`. For example `a"b%c` becomes `"a\"b%%c"`. A newline, carriage return or NUL rejects
// the whole command.
std::expected<std::string, std::string> exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '\n' || c == '\r' || c == '\0')
            return std::unexpected(std::string("a start-at-login command cannot hold a line break"));
        // Inside quotes these four keep their meaning unless escaped; "%" would be a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

Autostart::Autostart(AutostartConfig config, std::optional<std::filesystem::path> config_dir)
    : config_(std::move(config)), config_dir_(std::move(config_dir)) {}

// The identifier must be non-empty and hold no slash, so the entry always lands directly in the
// autostart folder. An explicit config_dir_ wins over the user's config folder. For example,
// identifier "com.example.app" gives <dir>/autostart/com.example.app.desktop.
std::expected<std::filesystem::path, std::string> Autostart::entry_path() const {
    if (config_.identifier.empty() || config_.identifier.find('/') != std::string::npos)
        return std::unexpected("invalid application identifier \"" + config_.identifier + "\"");
    std::filesystem::path dir;
    if (config_dir_) {
        dir = *config_dir_;
    } else {
        auto d = user_config_dir();
        if (!d) return std::unexpected(d.error());
        dir = *d;
    }
    return dir / "autostart" / (config_.identifier + ".desktop");
}

// Builds the Exec line from the quoted executable followed by each quoted argument, separated by
// single spaces. It then checks the name and assembles the desktop entry one key per line.
std::expected<std::string, std::string> Autostart::entry_text() const {
    if (config_.executable.empty()) return std::unexpected(std::string("no executable to start at login"));
    auto exe = exec_argument(config_.executable.native());
    // exec_argument returns the same expected type, so its error is passed on unchanged.
    if (!exe) return exe;
    std::string exec = *exe;
    if (config_.args)
        for (auto& a : *config_.args) {
            auto q = exec_argument(a);
            if (!q) return q;
            exec += " " + *q;
        }
    // An empty product name falls back to the identifier.
    std::string name = config_.app_name.empty() ? config_.identifier : config_.app_name;
    for (char c : name)
        if (c == '\n' || c == '\r') return std::unexpected(std::string("an application name cannot hold a line break"));
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + value_escape(name) + "\n";
    text += "Exec=" + value_escape(exec) + "\n";
    text += "Terminal=false\n";
    text += "StartupNotify=false\n";
    // is_enabled treats this key set to false as disabled, so writing true keeps a rewritten entry
    // enabled.
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

// The path is checked before the text is built, so an invalid identifier is reported even when the
// executable is also missing. Enabling again overwrites the entry.
std::expected<void, std::string> Autostart::enable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto text = entry_text();
    if (!text) return std::unexpected(text.error());
    return write_file_atomically(*path, *text);
}

std::expected<void, std::string> Autostart::disable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    // A missing entry counts as already disabled, so disabling twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text("cannot remove " + path->string(), errno));
    return {};
}

// A missing entry means not enabled. A present entry counts as enabled unless its [Desktop Entry]
// group sets Hidden to exactly "true" or X-GNOME-Autostart-enabled to exactly "false". Keys in
// other groups are ignored.
std::expected<bool, std::string> Autostart::is_enabled() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::ifstream in(*path);
    if (!in) {
        std::error_code ec;
        // An entry that cannot be opened is reported as disabled when the path does not exist, and
        // as an error otherwise.
        if (!std::filesystem::exists(*path, ec)) return false;
        return std::unexpected("cannot read " + path->string());
    }
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.starts_with("[")) {
            // Each group header switches the reader on or off, so only lines under [Desktop Entry]
            // are looked at.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::expected<std::filesystem::path, std::string> own_executable() {
    std::error_code ec;
    // The running program's path comes from the /proc/self/exe link, which exists only on Linux.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the own executable: " + ec.message());
    return p;
}

// Gives null when no Autostart has been put into the app's state.
Autostart* autostart(ShellHandle& handle) { return handle.state().try_get<Autostart>(); }

Plugin make_autostart_plugin(std::optional<std::vector<std::string>> args) {
    Plugin p;
    p.name = "autostart";
    p.setup = [args](App& app) -> std::expected<void, std::string> {
        // An Autostart already in the state is kept, so one set up earlier wins over this
        // plug-in's own.
        if (app.state<Autostart>()) return {};
        auto exe = own_executable();
        if (!exe) return std::unexpected("autostart: " + exe.error());
        const auto& ctx = app.context();
        // The entry starts this same executable with the identifier, product name and optional
        // arguments of the app's context.
        app.state().manage<Autostart>(AutostartConfig{ctx.identifier, ctx.product_name, *exe, args});
        return {};
    };
    // A call with no app finds no service, and each command then rejects with "not set up".
    auto service = [](PluginCall& c) -> Autostart* { return c.app ? autostart(*c.app) : nullptr; };
    p.commands["enable"] = [service](PluginCall& c) {
        Autostart* a = service(c);
        if (!a) return c.responder.reject("autostart: not set up");
        auto r = a->enable();
        if (!r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    p.commands["disable"] = [service](PluginCall& c) {
        Autostart* a = service(c);
        if (!a) return c.responder.reject("autostart: not set up");
        auto r = a->disable();
        if (!r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    p.commands["is_enabled"] = [service](PluginCall& c) {
        Autostart* a = service(c);
        if (!a) return c.responder.reject("autostart: not set up");
        auto r = a->is_enabled();
        if (!r) return c.responder.reject(r.error());
        // Resolves with the plain boolean from is_enabled.
        c.responder.resolve(*r);
    };
    return p;
}

}  // namespace shell::plugins
