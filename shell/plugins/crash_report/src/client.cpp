// The crash-reporting client and its sender thread.
#include "shell/plugins/crash_report/client.hpp"

#include <time.h>

#include <cctype>
#include <mutex>
#include <random>

#include "fatal.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/signal_stack.hpp"

namespace shell::plugins::crash_report {

namespace fs = std::filesystem;

// Builds 32 lowercase hex digits from two 64-bit draws, each written low nibble first, so a draw
// ending in 0x1f starts the id with "f1"; the generator is shared by every caller, hence the
// mutex.
std::string new_event_id() {
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t v = gen();
        for (int j = 0; j < 16; ++j) id.push_back(digits[(v >> (j * 4)) & 15]);
    }
    return id;
}

namespace {

// Wall-clock seconds since the epoch with the nanoseconds as a fraction, the unit used for event
// and breadcrumb timestamps.
double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Formats whole seconds as UTC in the year-month-dayThour:minute:secondZ form; rfc3339_now drops
// the fraction with its cast.
std::string rfc3339(long long seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An empty category and data that is not an object are left out of the JSON rather than sent as
// empty values.
json::Value breadcrumb_json(const Breadcrumb& b) {
    json::Object o;
    o["type"] = b.type;
    if (!b.category.empty()) o["category"] = b.category;
    o["message"] = b.message;
    o["level"] = b.level;
    o["timestamp"] = b.timestamp;
    if (b.data.is_object()) o["data"] = b.data;
    return o;
}

constexpr std::size_t max_page_envelope_bytes = 1u << 20;
constexpr std::size_t max_queued_envelopes = 100;

}  // namespace

std::string rfc3339_now() { return rfc3339(static_cast<long long>(now_seconds())); }

// With auth_scheme "Abc" the text reads "<auth_header>: Abc abc_version=7, abc_key=<public key>,
// abc_client=<name>/<version>"; the scheme word keeps its case while the field prefixes are
// lower-cased.
std::string auth_header(const Dsn& dsn, const Options& options) {
    std::string prefix = lower(options.auth_scheme);
    std::string h(options.auth_header);
    h += ": ";
    h += options.auth_scheme;
    h += " " + prefix + "_version=7, " + prefix + "_key=" + dsn.public_key + ", " + prefix + "_client=";
    h += options.client.name;
    h += "/";
    h += options.client.version;
    return h;
}

// The DSN is parsed before any client exists, so an invalid one returns the parse error with
// nothing started; an empty one yields a client with no sender thread and no signal handlers.
std::expected<std::shared_ptr<Client>, std::string> start(Options options) {
    std::optional<Dsn> dsn;
    if (!options.dsn.empty()) {
        auto parsed = parse_dsn(options.dsn);
        if (!parsed) return std::unexpected(parsed.error());
        dsn = std::move(*parsed);
    }
    // The constructor is private and only start is a friend, so std::make_shared cannot be used
    // here.
    std::shared_ptr<Client> c(new Client(std::move(options)));
    c->dsn_ = std::move(dsn);
    if (!c->enabled()) return c;
    // The thread holds a raw pointer; it stays valid because close, called at the latest by the
    // destructor, joins the thread first.
    c->sender_ = std::thread([raw = c.get()] {
        shell::ensure_signal_stack();
        raw->sender_loop();
    });
    if (!c->options_.crash_dir.empty()) {
        c->send_pending_crashes();
        if (c->options_.catch_fatal_signals) install_fatal_handlers(c->options_.crash_dir);
    }
    return c;
}

Client::~Client() { close(); }

void Client::add_breadcrumb(Breadcrumb b) {
    if (b.timestamp == 0) b.timestamp = now_seconds();
    std::lock_guard lock(mutex_);
    // A limit of 0 keeps nothing; otherwise the oldest are dropped until one slot is free, so with
    // a limit of 100 and 100 kept, one is popped and the ring stays at 100.
    if (options_.max_breadcrumbs == 0) return;
    while (breadcrumbs_.size() >= options_.max_breadcrumbs) breadcrumbs_.pop_front();
    breadcrumbs_.push_back(std::move(b));
}

std::vector<Breadcrumb> Client::breadcrumbs() const {
    std::lock_guard lock(mutex_);
    return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

// Three lines: a header with the event id, this client's DSN text and the send time, an item
// header giving the payload's byte length, then the payload; dsn_ must be set, so only an enabled
// client calls this.
std::string Client::event_envelope(const std::string& event_id, const json::Value& event) const {
    std::string payload = json::write(event);
    std::string out;
    json::Writer w(out);
    w.begin_object().key("event_id").value(event_id).key("dsn").value(dsn_->text).key("sent_at").value(rfc3339_now()).end_object();
    out += "\n";
    json::Writer item(out);
    item.begin_object().key("type").value("event").key("length").value(static_cast<std::uint64_t>(payload.size())).end_object();
    out += "\n" + payload + "\n";
    return out;
}

std::string Client::capture_message(std::string_view message, std::string_view level) {
    if (!enabled()) return {};
    // With sample_rate 0.25 an event is kept only when its draw in [0, 1) is below 0.25; rates of
    // 1 or more skip the draw, and 0 or less drops every event.
    if (options_.sample_rate < 1.0) {
        static thread_local std::mt19937 gen{std::random_device{}()};
        if (std::uniform_real_distribution<double>(0.0, 1.0)(gen) >= options_.sample_rate) return {};
    }
    std::string id = new_event_id();
    json::Array crumbs;
    for (auto& b : breadcrumbs()) crumbs.push_back(breadcrumb_json(b));
    json::Object event;
    event["event_id"] = id;
    event["timestamp"] = now_seconds();
    event["platform"] = "native";
    event["level"] = std::string(level);
    event["release"] = options_.release;
    event["message"] = json::Object{{"formatted", std::string(message)}};
    event["breadcrumbs"] = json::Object{{"values", std::move(crumbs)}};
    event["sdk"] = json::Object{{"name", options_.client.name}, {"version", options_.client.version}};
    // The id is returned even when enqueue drops the envelope because the queue is full or the
    // client is closing.
    enqueue(event_envelope(id, event));
    return id;
}

std::expected<void, std::string> Client::send_envelope(std::string envelope) {
    if (!enabled()) return std::unexpected("crash reporting is off");
    // Untrusted page text: bounded, with a JSON header line that may only name this client's own DSN; the
    // destination is always the configured endpoint.
    if (envelope.size() > max_page_envelope_bytes) return std::unexpected("envelope too large");
    std::size_t nl = envelope.find('\n');
    if (nl == std::string::npos) return std::unexpected("the envelope has no items");
    auto header = json::parse_value(std::string_view(envelope).substr(0, nl));
    if (!header || !header->is_object()) return std::unexpected("the envelope has no header");
    // A header without dsn is accepted; a dsn that is not a string equal to the configured text is
    // refused.
    if (const json::Value* d = header->find("dsn"); d && !(d->is_string() && d->as_string() == dsn_->text))
        return std::unexpected("the envelope names another destination");
    // The header names the destination, as the client's own envelopes do.
    header->as_object()["dsn"] = dsn_->text;
    enqueue(json::write(*header) + envelope.substr(nl));
    return {};
}

void Client::enqueue(std::string envelope, std::optional<fs::path> done_file) {
    std::lock_guard lock(mutex_);
    // While the endpoint is unreachable, a page failing in a loop must not grow the queue without end.
    if (closing_ || queue_.size() >= max_queued_envelopes) return;
    queue_.push_back({std::move(envelope), std::move(done_file)});
    cv_.notify_all();
}

void Client::sender_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        // Sleeps until there is work or close has begun; after close it keeps draining the queue
        // until it is empty or the cancel deadline has passed.
        cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty() || cancel_.cancelled()) break;   // closing with nothing left, or out of time
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        net::Request req;
        req.method = "POST";
        req.url = dsn_->envelope_url();
        req.headers = {auth_header(*dsn_, options_), "Content-Type: text/plain;charset=UTF-8"};
        req.user_agent = options_.user_agent;
        req.body = std::move(job.envelope);
        req.limits.total = std::chrono::seconds(30);
        auto r = net::fetch(req, &cancel_);
        // A report that did not get through is dropped; the crash file of a fatal one stays for the next start
        // unless the endpoint answered for good (accepted, or refused for a reason that a retry cannot mend).
        bool settled = r && r->status >= 200 && r->status < 500 && r->status != 429;
        if (settled && job.done_file) {
            std::error_code ec;
            fs::remove(*job.done_file, ec);
        }
        lock.lock();
        cv_.notify_all();
    }
    cv_.notify_all();
}

void Client::send_pending_crashes() {
    std::error_code ec;
    // An error while listing the folder ends the scan quietly; only files ending in .crash are
    // looked at.
    for (auto it = fs::directory_iterator(options_.crash_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".crash") continue;
        auto record = read_crash_file(it->path());
        // A file that read_crash_file cannot turn into a record is removed, since it could never
        // become a report.
        if (!record) {
            fs::remove(it->path(), ec);
            continue;
        }
        std::string id = new_event_id();
        json::Object exception;
        exception["type"] = std::string(signal_name(record->signal));
        exception["value"] = "Fatal signal " + std::to_string(record->signal);
        exception["mechanism"] = json::Object{{"type", "signalhandler"}, {"handled", false}};
        json::Object event;
        event["event_id"] = id;
        event["timestamp"] = static_cast<double>(record->time);
        event["platform"] = "native";
        event["level"] = "fatal";
        event["release"] = options_.release;
        event["exception"] = json::Object{{"values", json::Array{json::Value(std::move(exception))}}};
        event["sdk"] = json::Object{{"name", options_.client.name}, {"version", options_.client.version}};
        // The file is removed only after a settled answer; a file that enqueue turns away because
        // the queue is full stays on disk for a later start.
        enqueue(event_envelope(id, event), it->path());
    }
}

void Client::close() {
    // Once, whoever calls it: a second caller waits for the first to finish.
    std::call_once(close_once_, [this] {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            // Whatever is still in flight or queued when the time-out passes is abandoned.
            cancel_.cancel_at(std::chrono::steady_clock::now() + options_.shutdown_timeout);
            cv_.notify_all();
        }
        if (sender_.joinable()) sender_.join();
    });
}

}  // namespace shell::plugins::crash_report
