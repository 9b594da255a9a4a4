// The HTTP client on libcurl's multi interface, so that a transfer can be stopped between short polls.
#include "shell/plugins/net/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::plugins::net {

// True once cancel() has set the flag, or once the steady clock's raw tick count reaches the
// stored deadline. The deadline starts at time_point::max, so without cancel_at only the flag can
// end a transfer.
bool Cancel::cancelled() const {
    if (flag_.load(std::memory_order_acquire)) return true;
    return std::chrono::steady_clock::now().time_since_epoch().count() >= deadline_.load(std::memory_order_acquire);
}

namespace {

// curl_global_init runs once per process under call_once. check_address calls this and is the
// first thing fetch_to does, so the global setup is done before any easy or multi handle is made.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Answers an empty string when the part is absent or libcurl fails. The returned std::string is
// built from raw before `held` frees it with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, CharDeleter> held(raw);
    return raw;
}

// Shared with on_data through CURLOPT_WRITEDATA. The two flags tell fetch_to which of its own
// failures caused libcurl's write error.
struct Transfer {
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool refused_by_sink = false;
    CURL* easy = nullptr;
};

// The cap is checked before the status, so an oversized body fails even for a non-2xx answer. For
// example, with max_bytes 4096 and a 5000-byte answer, the chunk that would bring `received` past
// 4096 sets too_large and aborts the transfer.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->received + n > t->max_bytes) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->received += n;
    // The body of a failed status is not the caller's content; it is counted but not handed on.
    if (status < 200 || status > 299) return n;
    if (!(*t->sink)(std::string_view(data, n))) {
        t->refused_by_sink = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// "5 minutes", "30 seconds", "1500 ms": a limit as a person reads it.
std::string duration_text(std::chrono::milliseconds d) {
    const long long ms = d.count();
    auto plural = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (ms % 60'000 == 0) return plural(ms / 60'000, "minute");
    if (ms % 1000 == 0) return plural(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<void, std::string> check_address(std::string_view url) {
    global_init();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::unexpected("out of memory");
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::unexpected("not a valid address: " + text);
    std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (scheme == "https") return {};
    if (scheme == "http" && url_part(u.get(), CURLUPART_HOST) == "127.0.0.1") return {};
    return std::unexpected("refusing an address that is not https: " + text);
}

std::expected<long, std::string> fetch_to(const Request& request, const std::function<bool(std::string_view)>& sink,
                                          const Cancel* cancel) {
    if (auto ok = check_address(request.url); !ok) return std::unexpected(ok.error());
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected("cannot start an HTTP transfer");
    CURL* e = easy.get();

    Transfer t;
    t.sink = &sink;
    t.max_bytes = request.limits.max_bytes;
    t.easy = e;
    char error[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // curl_slist_append answers the list's head, which is the same pointer after the first append.
    // Releasing before reset keeps the unique_ptr from freeing the list it is handed back. On a
    // failed append the list built so far is still owned and gets freed.
    for (auto& h : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (!next) return std::unexpected("out of memory");
        (void)headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Loopback tests use plain http; everything else, and every redirect, must be https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request.url.starts_with("http:") ? "http" : "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment must not intercept the loopback servers.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
    // libcurl counts the stall in whole seconds at one byte per second, so it is rounded up: 1500
    // ms becomes 2 s, and 0 ms is raised to 1 s.
    long stall_s = static_cast<long>((request.limits.stall.count() + 999) / 1000);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_s < 1 ? 1L : stall_s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // Only GET and POST are sent. Any other method fails here, before the handle is added, and the
    // guards free everything.
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        return std::unexpected("unsupported method " + request.method);
    }

    curl_multi_add_handle(multi.get(), e);
    int running = 1;
    bool cancelled = false;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (!running) break;
        if (cancel && cancel->cancelled()) {
            cancelled = true;
            break;
        }
        // Short polls keep a cancellation prompt without a wake-up channel.
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    // Only a finished transfer leaves a CURLMSG_DONE. After a cancellation or a failed perform,
    // `code` can stay CURLE_OK, which is why the flags are checked first below.
    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    // Detached before the guards destroy the multi handle and then the easy handle.
    curl_multi_remove_handle(multi.get(), e);

    // Cancellation and the transfer's own flags come first, because each of them also makes
    // libcurl report a failure code whose text would hide the real reason.
    if (cancelled) return std::unexpected("cancelled");
    if (t.too_large) return std::unexpected("answer larger than " + std::to_string(request.limits.max_bytes) + " bytes from " + request.url);
    if (t.refused_by_sink) return std::unexpected("transfer stopped by its receiver");
    if (code != CURLE_OK) {
        std::string what = error[0] ? error : curl_easy_strerror(code);
        // The whole exchange ran out of its time (a stall has a text of its own from libcurl).
        curl_off_t elapsed_us = 0;
        // A stall and the total bound both end in CURLE_OPERATION_TIMEDOUT, so elapsed time tells
        // them apart, with 10 ms of slack. With a total of 1000 ms and an elapsed 998000 us, 998 +
        // 10 >= 1000 gives "not finished within 1 second".
        if (code == CURLE_OPERATION_TIMEDOUT && request.limits.total.count() > 0 &&
            curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &elapsed_us) == CURLE_OK &&
            elapsed_us / 1000 + 10 >= request.limits.total.count())
            what = "not finished within " + duration_text(request.limits.total);
        return std::unexpected("request to " + request.url + " failed: " + what);
    }
    // The status of the last response, after any redirects.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The sink always accepts, so only max_bytes bounds the body kept in memory. A non-2xx answer
// leaves the body empty, because on_data hands it to no sink.
std::expected<Response, std::string> fetch(const Request& request, const Cancel* cancel) {
    Response r;
    auto status = fetch_to(request, [&](std::string_view chunk) { r.body.append(chunk); return true; }, cancel);
    if (!status) return std::unexpected(status.error());
    r.status = *status;
    return r;
}

}  // namespace shell::plugins::net
