// A small blocking HTTP client for the platform services: one request at a time on the calling thread, bounded
// in time and size, cancellable from another thread, and allowed to leave the machine only over HTTPS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::net {

struct Limits {
    std::chrono::milliseconds connect{10'000};
    // The whole exchange; zero leaves it unbounded. Running out of it fails with "... not finished within <total>".
    std::chrono::milliseconds total{30'000};
    // Gives up when no byte has moved for this long.
    std::chrono::milliseconds stall{30'000};
    std::size_t max_bytes = 4u << 20;
};

// Stops a request from another thread, at once or at a deadline; the request then fails with "cancelled".
class Cancel {
public:
    void cancel() { flag_.store(true, std::memory_order_release); }
    void cancel_at(std::chrono::steady_clock::time_point t) {
        deadline_.store(t.time_since_epoch().count(), std::memory_order_release);
    }
    bool cancelled() const;

private:
    std::atomic<bool> flag_{false};
    std::atomic<std::chrono::steady_clock::rep> deadline_{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;   // "Name: value"
    std::string body;
    std::string user_agent;   // empty: no User-Agent header
    Limits limits;
};

struct Response {
    long status = 0;
    std::string body;
};

// Whether `url` may be fetched: https to any host, plain http only to the loopback address 127.0.0.1 (the
// tests' servers). The failure names the reason.
std::expected<void, std::string> check_address(std::string_view url);

// The response of any status; failures are transport failures (refused address, time-out, too large,
// cancelled, connection errors).
std::expected<Response, std::string> fetch(const Request& request, const Cancel* cancel = nullptr);

// As `fetch`, but hands the body to `sink` as it arrives (a false return stops the transfer with a failure);
// answers the status. Only a 2xx body reaches the sink.
std::expected<long, std::string> fetch_to(const Request& request, const std::function<bool(std::string_view)>& sink,
                                          const Cancel* cancel = nullptr);

}  // namespace shell::plugins::net
