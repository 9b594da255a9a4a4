// Restarting the application, and the shell plug-in's sidecar runs and address opening.
#include "shell/plugins/process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "shell/app.hpp"
#include "shell/own_environment.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/support.hpp"
#include "shell/scope.hpp"
#include "shell/sidecar.hpp"

extern char** environ;

namespace shell::plugins {

// Splits the NUL-separated arguments; "app\0-v\0" gives ["app", "-v"] because the loop stops once
// the position reaches the end, so the final NUL adds no empty argument, while "a\0\0b" keeps an
// empty middle argument.
std::expected<std::vector<std::string>, std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot read the own command line"));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    std::size_t at = 0;
    while (at < all.size()) {
        auto end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        argv.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    if (argv.empty()) return std::unexpected(std::string("the own command line is empty"));
    return argv;
}

// Everything the child needs (path, argv, environment pointers) is built before fork, because the
// child may only make async-signal-safe calls; success means only that fork worked, not that
// execve will.
std::expected<void, std::string> relaunch() {
    auto exe = own_executable();
    if (!exe) return std::unexpected(exe.error());
    // After an update has renamed the new executable over the running one, the link reads "<path> (deleted)";
    // the program to start is the one now at <path>.
    std::string path = exe->string();
    constexpr std::string_view deleted = " (deleted)";
    // The suffix is dropped only when the path as read is not executable, e.g. "/opt/app/run
    // (deleted)" becomes "/opt/app/run".
    if (path.ends_with(deleted) && ::access(path.c_str(), X_OK) != 0) path.resize(path.size() - deleted.size());
    if (::access(path.c_str(), X_OK) != 0) return std::unexpected(errno_text("cannot restart " + path, errno));
    auto argv = own_command_line();
    if (!argv) return std::unexpected(argv.error());
    std::vector<char*> args;
    // The pointers refer to the strings in *argv, which stay alive until execve because they are
    // locals of this frame.
    for (auto& a : *argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The successor sets what the program sets in its environment for itself again; inherited, such a value
    // would be taken for the user's.
    auto environment = shell::environment_for_children();
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    // Taken before fork so the child can tell when this process has ended: its parent id then
    // changes.
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno_text("cannot restart " + path, errno));
    if (pid == 0) {
        // Only async-signal-safe calls here: the application has other threads. The new process starts once this
        // one has ended, so it never meets the old one still holding the application's single-instance name, its
        // windows or its files.
        ::setsid();
        // The windows' sockets, pipes and files are not the new process's business.
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 4096; ++fd) ::close(fd);
        // The child inherits the forking thread's signal mask, and execve keeps it; it is cleared
        // so the new program starts with no blocked signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored SIGPIPE would also survive execve; it is reset to the default.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // Polls every 20 ms (20,000,000 ns) until the parent has exited and the child has been
        // reparented.
        while (::getppid() == self) {
            struct timespec pause {0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
        ::execve(path.c_str(), args.data(), env.data());
        ::_exit(127);
    }
    return {};
}

// The application exits only after relaunch has forked; if relaunch fails, the error is returned
// and the application keeps running.
std::expected<void, std::string> restart_app(ShellHandle& handle) {
    if (auto r = relaunch(); !r) return r;
    handle.exit(0);
    return {};
}

Plugin make_process_plugin() {
    Plugin p;
    p.name = "process";
    p.commands["restart"] = [](PluginCall& c) {
        if (!c.app) return c.responder.reject("process: no application");
        auto r = restart_app(*c.app);
        if (!r) c.responder.reject(r.error());
        // On success the call stays open: the page goes away with the process.
    };
    return p;
}

// "args" may be a single string, an array of strings, null or absent; e.g. "x" becomes ["x"] and
// null gives no arguments.
std::expected<ExecuteRequest, std::string> checked_execute(const json::Value& args, const Grant& grant) {
    auto program = text_arg(args, "program");
    if (!program) return std::unexpected(program.error());
    ExecuteRequest req{*program, {}};
    if (const json::Value* a = args.find("args"); a && !a->is_null()) {
        if (a->is_string()) {
            req.args.push_back(a->as_string());
        } else if (a->is_array()) {
            for (auto& v : a->as_array()) {
                if (!v.is_string()) return std::unexpected(std::string("invalid type for key args: expected strings"));
                req.args.push_back(v.as_string());
            }
        } else {
            return std::unexpected(std::string("invalid type for key args: expected an array of strings"));
        }
    }
    bool sidecar = false;
    if (const json::Value* o = args.find("options"))
        if (const json::Value* s = o->find("sidecar"); s && s->is_bool()) sidecar = s->as_bool();
    // Only runs marked options.sidecar = true go on; a missing or false flag gets the same message
    // as a program outside the scope.
    if (!sidecar) return std::unexpected("program not allowed on the configured shell scope: " + req.program);
    // Untrusted: the page picks the program and its arguments; only lines of the scope run.
    if (!grant.command_scope) return std::unexpected("program not allowed on the configured shell scope: " + req.program);
    // The scope is parsed from the grant's allow list at each call and checked with the sidecar
    // flag set.
    auto scope = scope::SidecarScope::from_json(grant.command_scope->allow);
    if (!scope) return std::unexpected("invalid shell scope: " + scope.error());
    if (auto ok = scope->check(req.program, true, req.args); !ok) return std::unexpected(ok.error());
    return req;
}

std::expected<std::string, std::string> checked_shell_open(const json::Value& args) {
    auto url = text_arg(args, "path");
    if (!url) return url;
    if (const json::Value* with = args.find("with"); with && !with->is_null())
        return std::unexpected(std::string("opening with a named application is not allowed"));
    // Fixed patterns with an empty deny list: only http, https and mailto addresses pass, whatever
    // the grant says.
    static const std::vector<std::string> allowed = {"http://*", "https://*", "mailto:*"};
    if (!scope::url_allowed(allowed, {}, *url)) return std::unexpected("not allowed to open " + *url);
    return url;
}

// Looks up the sidecar by name, appends the arguments, spawns it and awaits its output; a timeout
// or an abandoned run ends first, then the output cap, then the run's error text, and only then
// the result object.
Task<std::expected<json::Value, std::string>> execute_sidecar(ShellHandle& app, std::string name,
                                                              std::vector<std::string> args,
                                                              std::chrono::steady_clock::duration timeout) {
    auto& service = app.sidecar();
    auto command = service.sidecar(name);
    if (!command) co_return std::unexpected(command.error());
    for (auto& a : args) command->arg(std::move(a));
    auto spawned = service.spawn(std::move(*command));
    if (!spawned) co_return std::unexpected(spawned.error());
    SidecarOutput output;
    switch (co_await collect_with_timeout(service, *spawned, output, timeout)) {
        case CollectEnd::abandoned:
            co_return std::unexpected("sidecar run abandoned");
        case CollectEnd::timed_out:
            co_return std::unexpected(
                name + " timed out after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s");
        case CollectEnd::complete:
            break;
    }
    if (output.exceeded) {
        // Integer division: a cap of 10 MiB prints "10".
        co_return std::unexpected(name + " output exceeded " + std::to_string(kSidecarOutputCap / (1024 * 1024)) +
                                  " MB limit");
    }
    if (!output.error.empty()) co_return std::unexpected(std::move(output.error));
    // An absent value becomes null; a run killed by a signal has a null code and a numeric signal.
    auto number = [](const std::optional<std::int32_t>& n) {
        return n ? json::Value(static_cast<std::int64_t>(*n)) : json::Value(nullptr);
    };
    co_return json::Value(json::Object{{"code", number(output.exit_code)},
                                       {"signal", number(output.signal)},
                                       {"stdout", std::move(output.stdout_text)},
                                       {"stderr", std::move(output.stderr_text)}});
}

Plugin make_shell_plugin(std::shared_ptr<Launcher> launcher) {
    Plugin p;
    p.name = "shell";
    p.commands["execute"] = [](PluginCall& c) {
        if (!c.app) return c.responder.reject("shell: no application");
        auto req = checked_execute(c.args, c.grant);
        if (!req) return c.responder.reject(req.error());
        // The scope names the sidecar by its bundle path; the executable sits beside ours under its file name.
        std::string name = req->program.substr(req->program.find_last_of('/') + 1);
        // The run goes onto a strand of the app's runtime, so this handler returns at once; the
        // completion lambda keeps a copy of the responder, turns an escaped exception into a
        // generic rejection and otherwise answers with the result or its error.
        asio::co_spawn(asio::make_strand(c.app->runtime().executor()),
                       execute_sidecar(*c.app, std::move(name), std::move(req->args)),
                       [r = c.responder](std::exception_ptr e, std::expected<json::Value, std::string> got) {
                           if (e) return r.reject("sidecar run failed");
                           r.answer(std::move(got));
                       });
    };
    p.commands["open"] = [launcher](PluginCall& c) {
        auto url = checked_shell_open(c.args);
        if (!url) return c.responder.reject(url.error());
        // A launcher error is passed to the page as it is; success resolves with null.
        auto r = launcher->open_url(*url);
        if (!r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    return p;
}

}  // namespace shell::plugins
