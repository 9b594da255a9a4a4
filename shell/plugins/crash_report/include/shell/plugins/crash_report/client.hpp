// The crash-reporting client: error events and breadcrumbs sent as envelopes to the DSN's endpoint by a
// background sender, fatal signals written to a crash folder and sent on the next start, and a bounded flush
// when the client closes. The application names itself in the options: its release, the client's name, the
// ingest's authentication header and where the crash folder is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "json/value.hpp"
#include "shell/plugins/crash_report/dsn.hpp"
#include "shell/plugins/net/http.hpp"

namespace shell::plugins::crash_report {

// A reporting client's name and version, as the events and the authentication header carry them.
struct ClientName {
    std::string name;
    std::string version;
};

struct Options {
    std::string dsn;   // empty: reporting off
    std::string release;
    ClientName client;   // this native client
    // The ingest's authentication header and the scheme word of its value; the value's fields are the scheme
    // word in lower case followed by "_version", "_key" and "_client".
    std::string auth_header;
    std::string auth_scheme;
    std::string user_agent;   // of the requests to the ingest; empty: none
    double sample_rate = 1.0;
    std::size_t max_breadcrumbs = 100;
    std::chrono::milliseconds shutdown_timeout{2000};
    bool auto_session_tracking = false;   // sessions (release health) are not tracked
    std::filesystem::path crash_dir;      // where fatal signals leave their reports
    bool catch_fatal_signals = true;
};

struct Breadcrumb {
    std::string type = "default";
    std::string category;
    std::string message;
    std::string level = "info";
    double timestamp = 0;   // seconds since the epoch; 0: now
    json::Value data;       // an object, or null
};

class Client {
public:
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool enabled() const { return dsn_.has_value(); }
    const Options& options() const { return options_; }
    const std::optional<Dsn>& dsn() const { return dsn_; }

    // Kept in a ring of at most max_breadcrumbs; the oldest goes first.
    void add_breadcrumb(Breadcrumb b);
    std::vector<Breadcrumb> breadcrumbs() const;

    // An error event with the breadcrumbs so far; answers its event id (empty when disabled or sampled out).
    std::string capture_message(std::string_view message, std::string_view level = "error");
    // Forwards a page's envelope (untrusted text) to the endpoint. Its header may not name another DSN; it is
    // sent naming this client's.
    std::expected<void, std::string> send_envelope(std::string envelope);

    // Sends what is queued, waiting at most the shutdown time-out, and stops the sender. Idempotent.
    void close();

private:
    friend std::expected<std::shared_ptr<Client>, std::string> start(Options options);
    explicit Client(Options options) : options_(std::move(options)) {}
    void enqueue(std::string envelope, std::optional<std::filesystem::path> done_file = std::nullopt);
    void sender_loop();
    void send_pending_crashes();
    std::string event_envelope(const std::string& event_id, const json::Value& event) const;

    struct Job {
        std::string envelope;
        std::optional<std::filesystem::path> done_file;   // removed once the envelope is accepted
    };

    Options options_;
    std::optional<Dsn> dsn_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Breadcrumb> breadcrumbs_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::once_flag close_once_;
    net::Cancel cancel_;
    std::thread sender_;
};

// Starts the client: an invalid non-empty DSN fails with "invalid value for DSN"; an empty one gives a disabled
// client. An enabled client starts its sender, queues the reports of earlier crashes and catches fatal signals.
std::expected<std::shared_ptr<Client>, std::string> start(Options options);

// Holds the client for the life of the process; its end closes the client.
class Guard {
public:
    explicit Guard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;
    ~Guard() {
        if (client_) client_->close();
    }
    const std::shared_ptr<Client>& client() const { return client_; }

private:
    std::shared_ptr<Client> client_;
};

// The envelope header and auth header texts, as sent (for the tests and the bridge).
std::string auth_header(const Dsn& dsn, const Options& options);
std::string new_event_id();
std::string rfc3339_now();

}  // namespace shell::plugins::crash_report
