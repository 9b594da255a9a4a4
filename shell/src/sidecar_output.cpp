// Collecting a sidecar run's output: lossy UTF-8 decoding, the cap, and the time-out with its group kill.
#include "shell/sidecar_output.hpp"

#include <string_view>
#include <variant>

#include <asio/this_coro.hpp>

#include "base/utf8_decode.hpp"

namespace shell {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// A text past this size is heading for the cap more often than not: it gets room for the whole cap at once
// (address space, not memory: pages are only taken as they are written), so that it is never copied to a larger
// buffer again.
constexpr std::size_t kReserveWhole = 1u << 20;

void append_to(std::string& target, std::string&& decoded) {
    std::size_t size = target.size() + decoded.size();
    if (size > kReserveWhole && size > target.capacity()) target.reserve(kSidecarOutputCap);
    if (target.empty() && target.capacity() < decoded.capacity()) {
        target = std::move(decoded);
    } else {
        target.append(decoded);
    }
}

}  // namespace

void accept_chunk(SidecarOutput& output, OutputStream stream, std::string bytes) {
    if (output.exceeded) return;
    std::string decoded = base::decode_utf8_lossy(std::move(bytes));
    std::string& target = stream == OutputStream::standard_output ? output.stdout_text : output.stderr_text;
    if (decoded.size() > kSidecarOutputCap - target.size()) {
        output.exceeded = true;
        return;
    }
    append_to(target, std::move(decoded));
}

namespace {

// Takes a run of whole chunks of one stream, joined, as accept_chunk would take them one by one. Chunks end at
// line ends or where a character may begin, and no UTF-8 sequence reaches across either, so the run decodes
// as its chunks do; only when the run would pass the cap is it taken chunk by chunk, for the text to stop at
// the same chunk.
void accept_joined(SidecarOutput& output, OutputStream stream, std::string bytes) {
    if (output.exceeded) return;
    std::string& target = stream == OutputStream::standard_output ? output.stdout_text : output.stderr_text;
    if (bytes.size() <= kSidecarOutputCap - target.size()) {
        std::string decoded = base::decode_utf8_lossy(std::move(bytes));
        if (decoded.size() <= kSidecarOutputCap - target.size()) {
            append_to(target, std::move(decoded));
            return;
        }
        // Replacements took the run past the cap. Its decoded text splits at the same line ends into the same
        // decoded chunks, which decode again unchanged.
        bytes = std::move(decoded);
    }
    std::string_view rest(bytes);
    while (!rest.empty() && !output.exceeded) {
        std::size_t end = 0;
        while (end < rest.size() && !is_line_end(rest[end])) ++end;
        std::size_t length = end < rest.size() ? end + 1 : rest.size();
        accept_chunk(output, stream, std::string(rest.substr(0, length)));
        rest.remove_prefix(length);
    }
}

}  // namespace

Task<void> collect_output(SidecarEvents& events, SidecarOutput& output) {
    for (;;) {
        // Events already taken from the service are handled without suspending for each one.
        auto event = events.poll_joined();
        if (!event) event = co_await events.next_joined();
        if (!event) break;
        if (auto* out = std::get_if<SidecarStdout>(&*event)) {
            accept_joined(output, OutputStream::standard_output, std::move(out->bytes));
        } else if (auto* err = std::get_if<SidecarStderr>(&*event)) {
            accept_joined(output, OutputStream::standard_error, std::move(err->bytes));
        } else if (auto* ended = std::get_if<SidecarTerminated>(&*event)) {
            output.exit_code = ended->code;
            output.signal = ended->signal;
        } else if (auto* failed = std::get_if<SidecarError>(&*event)) {
            output.error = std::move(failed->message);
        }
    }
}

Task<CollectEnd> collect_with_timeout(SidecarService& service, SidecarSpawn& spawned, SidecarOutput& output,
                                      std::chrono::steady_clock::duration timeout) {
    spawned.events.set_deadline(std::chrono::steady_clock::now() + timeout);
    co_await collect_output(spawned.events, output);
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) co_return CollectEnd::abandoned;
    if (spawned.events.timed_out()) {
        (void)service.kill(std::move(spawned.child));
        // The run is over when the child is: a caller that holds a lock for the length of the run (a sync of the
        // index) must not let the next one start beside a child that may still be writing. A killed group ends
        // at once; what it still writes is dropped.
        spawned.events.lift_deadline();
        while (co_await spawned.events.next_joined()) {
        }
        co_return CollectEnd::timed_out;
    }
    co_return CollectEnd::complete;
}

}  // namespace shell
