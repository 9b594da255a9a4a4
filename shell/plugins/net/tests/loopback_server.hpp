// A small HTTP/1.1 server on 127.0.0.1 for the services' tests: an ephemeral port, one thread per connection,
// every request recorded, answers from a handler; an answer can also hold the connection without replying until
// the server stops, to play a stalled peer, or send its body a few bytes at a time, to play a slow one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varlo::testing {

// As serve parses it: the body is cut to Content-Length, and for a repeated header name the last
// line wins.
struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;
};

struct HttpAnswer {
    // Extra `headers` are sent verbatim as whole lines after the fixed ones.
    HttpAnswer(int s = 200, std::string b = {}) : status(s), body(std::move(b)) {}
    static HttpAnswer stalled() {
        HttpAnswer a;
        a.stall = true;
        return a;
    }
    // The whole answer is announced, then its body goes out `bytes` at a time, one piece every `every`.
    static HttpAnswer trickled(std::string body, std::size_t bytes, std::chrono::milliseconds every) {
        HttpAnswer a(200, std::move(body));
        a.trickle_bytes = bytes;
        a.trickle_every = every;
        return a;
    }
    int status = 200;
    std::string body;
    std::vector<std::string> headers;
    bool stall = false;   // hold the connection open, answering nothing
    std::size_t trickle_bytes = 0;   // > 0: a slow peer (see trickled)
    std::chrono::milliseconds trickle_every{0};
};

class LoopbackServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    // Binding port 0 lets the kernel choose a free port, which getsockname reads back. The
    // acceptor starts last, so port_ is set before any connection is served.
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // exchange makes a second call, such as the destructor's, return at once. The acceptor is
    // joined before the connection list is swapped out, so no thread can be added after the swap.
    // notify_all wakes stalled and trickling connections so that the joins end.
    void stop() {
        if (stopping_.exchange(true)) return;
        cv_.notify_all();
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(mutex_);
            conns.swap(connections_);
        }
        for (auto& t : conns) t.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until `n` requests have arrived or `limit` has passed.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    }

private:
    // The 50 ms poll lets the loop see stopping_. The list of connection threads is appended under
    // mutex_, which stop also takes.
    void accept_loop() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, c] { serve(c); });
        }
    }

    // Reads until `pred` holds on the buffer, the peer closes, or the server stops.
    bool read_until(int c, std::string& buf, const std::function<bool()>& pred) {
        char chunk[4096];
        while (!pred()) {
            if (stopping_) return false;
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(c, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve(int c) {
        std::string buf;
        if (!read_until(c, buf, [&] { return buf.find("\r\n\r\n") != std::string::npos; })) {
            ::close(c);
            return;
        }
        std::size_t head_end = buf.find("\r\n\r\n");
        HttpRequest r;
        std::string head = buf.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // For "GET /x HTTP/1.1", sp1 is 3 and sp2 is 6, so the method is "GET" and the path is
        // substr(4, 2), which is "/x".
        std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        r.method = first.substr(0, sp1);
        r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        // Names are lower-cased and leading spaces of the value skipped, so "X-Test: one" is
        // stored as "x-test" with the value "one".
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
                std::size_t v = line.find_first_not_of(' ', colon + 1);
                r.headers[name] = v == std::string::npos ? "" : line.substr(v);
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
        std::size_t body_start = head_end + 4;
        // The result is ignored, so a peer that closes early leaves a shorter body.
        read_until(c, buf, [&] { return buf.size() >= body_start + length; });
        r.body = buf.substr(body_start, length);

        // The handler runs before the request is recorded, and the notify comes after the record,
        // so a waiter that wakes sees the request in requests_.
        HttpAnswer a = handler_(r);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
        }
        cv_.notify_all();
        if (a.stall) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_.load(); });
        } else {
            // Every answer carries Content-Length and Connection: close, and the reason phrase is
            // a fixed "X".
            std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                              std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
            for (auto& h : a.headers) out += h + "\r\n";
            out += "\r\n";
            const std::size_t body_at = out.size();
            out += a.body;
            std::size_t off = 0;
            // When trickling, the head goes out as one piece and each body piece waits
            // `trickle_every` first. For example, 1000 bytes at 2 bytes per 200 ms makes 500
            // pieces and about 100 s in all, so a 1-second total bound ends it. A stop cuts the
            // wait short and breaks off the send.
            while (off < out.size()) {
                std::size_t piece = out.size() - off;
                if (a.trickle_bytes > 0 && off >= body_at) {
                    // A slow peer: one small piece, then a wait that the server's end cuts short.
                    piece = std::min(piece, a.trickle_bytes);
                    std::unique_lock lock(mutex_);
                    if (cv_.wait_for(lock, a.trickle_every, [&] { return stopping_.load(); })) break;
                } else if (a.trickle_bytes > 0) {
                    piece = body_at - off;
                }
                // MSG_NOSIGNAL keeps a client that has hung up from raising SIGPIPE. A failed send
                // ends the answer.
                ssize_t n = ::send(c, out.data() + off, piece, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
        }
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    // Read by every thread without the lock. mutex_ guards connections_ and requests_, and cv_
    // serves both request arrivals and the stop.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::thread> connections_;
    std::vector<HttpRequest> requests_;
};

}  // namespace varlo::testing
