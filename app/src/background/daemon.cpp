// The background index-sync thread.
#include "background/daemon.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "background/index_news.hpp"
#include "shell/signal_stack.hpp"
#include "varlo_client/operations.hpp"
#include "varlo_client/sync_lock.hpp"

namespace varlo {
namespace {

// The outcome of one engine call made here: its value, its error text, or none when the run reached its bound
// (the runner has then killed the engine, which has ended). The thread waits for the run itself: a run given up
// on here would go on writing the index beside the next one.
template <class T>
std::optional<varlo::Outcome<T>> call(shell::ShellHandle& app, shell::Task<varlo::Outcome<T>> task,
                                       RunLength length) {
    auto out = app.runtime().block_on(std::move(task));
    if (!out && out.error() == timed_out_text(run_bound(app, length))) return std::nullopt;
    return out;
}

void fill_defaults(DaemonOptions& o) {
    if (!o.sleep) o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!o.log) o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

}  // namespace

std::string describe_duration(std::chrono::milliseconds d) {
    auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    if (ms < 1000) return std::to_string(ms) + "ms";
    std::string frac = std::to_string(ms % 1000);
    frac = std::string(3 - frac.size(), '0') + frac;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return std::to_string(ms / 1000) + "." + frac + "s";
}

void daemon_loop(shell::ShellHandle& app, ShutdownFlag shutdown, DaemonOptions o) {
    fill_defaults(o);
    const std::string quick_limit = describe_duration(run_bound(app, RunLength::quick));
    const std::string work_limit = describe_duration(run_bound(app, RunLength::index_work));
    auto stopped = [&] { return shutdown->load(std::memory_order_seq_cst); };
    auto finish = [&] { o.log("[daemon] shutdown requested, exiting"); };

    if (stopped()) return finish();
    bool initial = false;
    auto status = call(app, varlo::fetch_index_status(app), RunLength::quick);
    if (!status) {
        o.log("[daemon] index status timed out after " + quick_limit);
    } else if (!*status) {
        o.log("[daemon] index status check failed: " + status->error());
    } else {
        initial = !(*status)->files_indexed || *(*status)->files_indexed == 0;
    }

    // The first sync of an empty index runs without the sync lock: nothing the user starts can have indexed
    // anything yet, and the engine arbitrates between its own index operations.
    if (initial) {
        tell_index_work(app, kIndexProgressEvent, "Starting initial sync...", true);
        auto out = call(app, varlo::sync_index(app), RunLength::index_work);
        if (!out) {
            o.log("[daemon] initial sync timed out after " + work_limit);
            tell_index_work(app, kIndexProgressEvent, "Initial sync timed out", false);
        } else if (!*out) {
            o.log("[daemon] initial sync failed: " + out->error());
            tell_index_work(app, kIndexProgressEvent, "Initial sync error: " + out->error(), false);
        } else {
            tell_index_work(app, kIndexProgressEvent, "Initial sync complete", false);
        }
    }

    std::uint32_t failures = 0;
    for (;;) {
        const auto wait = failures == 0 ? o.wait : o.wait_after_failure;
        for (std::chrono::milliseconds waited{0}; waited < wait; waited += o.step) {
            if (stopped()) return finish();
            o.sleep(o.step);
        }
        if (stopped()) return finish();

        auto guard = varlo::try_take_sync_lock(app.state());
        if (!guard) {
            o.log("[daemon] sync lock held by user operation, skipping cycle");
            continue;
        }
        tell_index_work(app, kIndexSyncEvent, "syncing", true);
        // The lock is held until the engine's run has ended, killed at its bound or not.
        auto out = call(app, varlo::sync_index(app), RunLength::index_work);
        guard->release();
        if (out && *out) {
            failures = 0;
            tell_index_work(app, kIndexSyncEvent, "complete", false);
            continue;
        }
        if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
        if (!out) {
            o.log("[daemon] sync timed out after " + work_limit + " (attempt " + std::to_string(failures) + ")");
            tell_index_work(app, kIndexSyncEvent, "error: sync timed out", false);
        } else {
            o.log("[daemon] sync failed (attempt " + std::to_string(failures) + "): " + out->error());
            tell_index_work(app, kIndexSyncEvent, "error: " + out->error(), false);
        }
    }
}

ShutdownFlag start_daemon(shell::ShellHandle& app, DaemonOptions options) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([&app, flag, options = std::move(options)]() mutable {
            shell::ensure_signal_stack();
            daemon_loop(app, flag, std::move(options));
        }).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::exit(101);
    }
    return flag;
}

}  // namespace varlo
