// The updater plug-in: thin bridge glue over UpdaterCommands, with the network work on a thread of its own so
// that neither the main loop nor the shared run time waits for a download.
#include "shell/plugins/updater/plugin.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "shell/app.hpp"
#include "shell/signal_stack.hpp"

namespace shell::plugins::updater {

UpdaterCommands::CheckTicket UpdaterCommands::start_check(shell::Resources& resources, std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = last_check_.find(label);
    if (it != last_check_.end()) resources.close(label, it->second);
    CheckTicket t;
    t.pending = std::make_shared<PendingUpdate>();
    t.rid = resources.add(label, t.pending);
    last_check_[std::string(label)] = t.rid;
    return t;
}

std::expected<std::shared_ptr<PendingUpdate>, std::string> UpdaterCommands::find(shell::Resources& resources,
                                                                                  std::string_view label,
                                                                                  const json::Value& args) const {
    // Untrusted: the page's rid is only a key into its own window's table.
    const json::Value* rid = args.find("rid");
    if (!rid || !rid->is_u64()) return std::unexpected("the update is named by a number \"rid\"");
    auto pending = resources.get<PendingUpdate>(label, rid->as_u64());
    if (!pending) return std::unexpected("no such update; check for updates again");
    std::lock_guard lock(pending->mutex);
    if (!pending->release) return std::unexpected("no such update; check for updates again");
    return pending;
}

std::expected<json::Value, std::string> UpdaterCommands::check(const CheckTicket& ticket, const net::Cancel* cancel) const {
    auto found = updater_->check(cancel);
    if (!found) return std::unexpected(found.error());
    if (!*found) return json::Value(nullptr);
    const Release& r = **found;
    // Filled member by member: g++ 12 misreads the initializer-list form of a map of variants.
    json::Object answer;
    answer["rid"] = json::Value(ticket.rid);
    answer["version"] = json::Value(r.version);
    answer["currentVersion"] = json::Value(updater_->config().current_version);
    answer["date"] = r.pub_date ? json::Value(*r.pub_date) : json::Value(nullptr);
    answer["body"] = r.notes ? json::Value(*r.notes) : json::Value(nullptr);
    std::lock_guard lock(ticket.pending->mutex);
    ticket.pending->release = r;
    return json::Value(std::move(answer));
}

std::expected<json::Value, std::string> UpdaterCommands::download(PendingUpdate& pending, const net::Cancel* cancel) const {
    // The lock is held only around the fields: a page's look-up on the main thread never waits for a download.
    std::optional<Release> release;
    {
        std::lock_guard lock(pending.mutex);
        release = pending.release;
        pending.package.reset();
    }
    if (!release) return std::unexpected("no such update; check for updates again");
    auto package = updater_->download(*release, cancel);
    if (!package) return std::unexpected(package.error());
    std::lock_guard lock(pending.mutex);
    pending.package.emplace(std::move(*package));
    return json::Value(nullptr);
}

std::expected<json::Value, std::string> UpdaterCommands::install(PendingUpdate& pending) const {
    // The package is used once: its staging folder goes with it, whatever the outcome.
    std::optional<VerifiedPackage> package;
    {
        std::lock_guard lock(pending.mutex);
        package = std::move(pending.package);
        pending.package.reset();
    }
    if (!package) return std::unexpected("the update has not been downloaded");
    auto ok = updater_->install(*package);
    if (!ok) return std::unexpected(ok.error());
    return json::Value(nullptr);
}

std::expected<json::Value, std::string> UpdaterCommands::download_and_install(PendingUpdate& pending,
                                                                              const net::Cancel* cancel) const {
    if (auto d = download(pending, cancel); !d) return d;
    return install(pending);
}

namespace {

// One thread that runs the updater's jobs in turn; its end cancels a running transfer and waits for it.
class Worker {
public:
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cancel_.cancel();
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void post(std::function<void(const net::Cancel&)> job) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] {
                shell::ensure_signal_stack();
                loop();
            });
        }
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;   // the responders of dropped jobs reject their calls
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job(cancel_);
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void(const net::Cancel&)>> jobs_;
    bool stopping_ = false;
    net::Cancel cancel_;
    std::thread thread_;
};

struct PluginState {
    UpdaterPluginOptions options;
    std::shared_ptr<UpdaterCommands> commands;
    Worker worker;
};

}  // namespace

shell::Plugin make_updater_plugin(UpdaterPluginOptions options) {
    auto state = std::make_shared<PluginState>();
    state->options = std::move(options);
    shell::Plugin p;
    p.name = "updater";
    p.setup = [state](shell::App& app) -> std::expected<void, std::string> {
        const json::Value* settings = app.context().plugins.find("updater");
        if (!settings) return std::unexpected("the application context has no updater configuration");
        std::filesystem::path dir;
        if (state->options.install_dir) dir = *state->options.install_dir;
        else {
            auto exe = executable_dir();
            if (!exe) return std::unexpected(exe.error());
            dir = *exe;
        }
        // An update that a crash or a failed roll-back cut short is undone before anything else looks at the files.
        for (auto& line : recover_interrupted_swaps(dir)) std::fprintf(stderr, "[updater] %s\n", line.c_str());
        // The machine's own feed address, where the application names a variable for it.
        const std::string& variable = state->options.endpoint_variable;
        const char* own = variable.empty() ? nullptr : std::getenv(variable.c_str());
        auto config = config_from_settings(*settings, app.context().version, dir, own ? own : "");
        if (!config) return std::unexpected(config.error());
        config->user_agent = state->options.user_agent;
        if (state->options.adjust) state->options.adjust(*config);
        state->commands = std::make_shared<UpdaterCommands>(std::make_shared<const Updater>(std::move(*config)));
        return {};
    };

    // Every command answers from the worker; the pending update is looked up on the main thread first.
    auto with_pending = [state](shell::PluginCall& c,
                                std::expected<json::Value, std::string> (*body)(const UpdaterCommands&, PendingUpdate&,
                                                                               const net::Cancel&)) {
        if (!state->commands) return c.responder.reject("the updater is not configured");
        auto pending = state->commands->find(c.app->resources(), c.window_label, c.args);
        if (!pending) return c.responder.reject(pending.error());
        state->worker.post([commands = state->commands, pending = *pending, responder = c.responder, body](const net::Cancel& cancel) {
            responder.answer(body(*commands, *pending, cancel));
        });
    };

    p.commands["check"] = [state](shell::PluginCall& c) {
        if (!state->commands) return c.responder.reject("the updater is not configured");
        auto ticket = state->commands->start_check(c.app->resources(), c.window_label);
        state->worker.post([commands = state->commands, ticket, responder = c.responder](const net::Cancel& cancel) {
            responder.answer(commands->check(ticket, &cancel));
        });
    };
    p.commands["download"] = [with_pending](shell::PluginCall& c) {
        with_pending(c, [](const UpdaterCommands& u, PendingUpdate& p, const net::Cancel& cancel) { return u.download(p, &cancel); });
    };
    p.commands["install"] = [with_pending](shell::PluginCall& c) {
        with_pending(c, [](const UpdaterCommands& u, PendingUpdate& p, const net::Cancel&) { return u.install(p); });
    };
    p.commands["download_and_install"] = [with_pending](shell::PluginCall& c) {
        with_pending(c, [](const UpdaterCommands& u, PendingUpdate& p, const net::Cancel& cancel) {
            return u.download_and_install(p, &cancel);
        });
    };
    return p;
}

}  // namespace shell::plugins::updater
