// The sidecar service: starts an executable shipped beside the application as a child process and reports what
// it writes and how it ends as a stream of events. No shell runs in between: the arguments reach the program
// exactly as given.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "shell/runtime.hpp"

namespace shell {

// A piece of the child's standard output or standard error. A chunk ends at a line feed or a carriage return
// (which it includes) or at the end of the stream; a line longer than the service's chunk bound is cut at a
// character boundary before it, so that decoding chunk by chunk reads exactly as decoding the whole.
struct SidecarStdout {
    std::string bytes;
};
struct SidecarStderr {
    std::string bytes;
};
// The service failed to read an output stream or to wait for the process.
struct SidecarError {
    std::string message;
};
// The child has ended: its exit code when it exited, the signal when one ended it.
struct SidecarTerminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
using SidecarEvent = std::variant<SidecarStdout, SidecarStderr, SidecarError, SidecarTerminated>;

// Longest chunk the service delivers for a line that has no end in sight (1 MiB).
inline constexpr std::size_t kSidecarChunkBound = 1u << 20;

// How long the output pipes may stay quiet after the child has ended before the stream ends without waiting
// for them to close. A process that the child left behind may hold them open for as long as it lives; all that
// the child itself wrote is in the pipes when it ends, and is read before the stream ends. A quarter of a
// second lets a helper finish a last write, and is short beside the run's time-out and too short to notice on
// a run that has gone wrong this way.
inline constexpr std::chrono::milliseconds kSidecarExitGrace{250};

// A command under construction: the program found by the lookup, its arguments (after the program name) and the
// environment pairs added on top of the inherited environment.
struct SidecarCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> envs;

    SidecarCommand& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
    SidecarCommand& env(std::string name, std::string value) {
        envs.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

namespace detail {
struct SidecarProcess;
}

// The event stream of one child. Events come in the order in which the service saw them; after the termination
// and the end of both output streams the stream ends. An output stream ends when its pipe closes, or once the
// child has ended and the pipe has been quiet for kSidecarExitGrace (what is in the pipe then is still read).
// Dropping the stream before the end abandons the rest: the service still drains the pipes and reaps the child,
// and throws the output away.
class SidecarEvents {
public:
    explicit SidecarEvents(std::shared_ptr<detail::SidecarProcess> process);
    SidecarEvents(SidecarEvents&&) noexcept;
    SidecarEvents& operator=(SidecarEvents&&) noexcept;
    ~SidecarEvents();

    // The next event, or none once the stream has ended. A cancelled wait also answers none, and so does a wait
    // past the deadline (see timed_out()); the stream itself goes on. One reader at a time.
    Task<std::optional<SidecarEvent>> next();

    // An event of the batch that an earlier next() took from the service, without waiting; none when next() has
    // to be asked. Lets a reader go through a batch without suspending for each event.
    std::optional<SidecarEvent> poll();

    // The same for a reader that joins the chunks of each stream anyway: an output event may hold several
    // chunks of its stream, joined in order (whole chunks: it ends where a chunk ends), which saves a copy of
    // each line. The two forms may be mixed on one stream.
    Task<std::optional<SidecarEvent>> next_joined();
    std::optional<SidecarEvent> poll_joined();

    // Bounds the stream in time: once `deadline` has passed, next() answers none and timed_out() turns true,
    // unless the stream has ended by then; a stream that ended in time is still read to its end.
    void set_deadline(std::chrono::steady_clock::time_point deadline);
    bool timed_out() const noexcept { return timed_out_; }
    // Takes the deadline away again, for a reader that goes on to the end of the stream after a time-out (once
    // it has killed the child); timed_out() stays as it was.
    void lift_deadline();

private:
    Task<std::optional<SidecarEvent>> next_event(bool joined);
    std::optional<SidecarEvent> take(bool joined);

    std::shared_ptr<detail::SidecarProcess> process_;
    // Events already moved out of the shared queue. An output event there may hold several chunks; `offset_`
    // is how much of the first one's bytes next() has given out already.
    std::deque<SidecarEvent> taken_;
    std::size_t offset_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool timed_out_ = false;
};

// The handle of a running child: it holds the write end of the child's standard input. Dropping it closes that
// end and lets the child run on; kill() ends the child.
class SidecarChild {
public:
    SidecarChild(std::shared_ptr<detail::SidecarProcess> process, int stdin_fd);
    SidecarChild(SidecarChild&&) noexcept;
    SidecarChild& operator=(SidecarChild&&) noexcept;
    ~SidecarChild();

    int pid() const noexcept;

private:
    friend class SidecarService;
    void close_stdin() noexcept;
    std::shared_ptr<detail::SidecarProcess> process_;
    int stdin_fd_ = -1;
};

struct SidecarSpawn {
    SidecarEvents events;
    SidecarChild child;
};

class SidecarService {
public:
    // How the service learns that a child has ended: through a process descriptor watched by the run time (the
    // normal way), or by a thread that blocks in waiting for that one child (where process descriptors are not
    // available).
    enum class ReapMode { process_descriptor, waiting_thread };

    // Looks executables up in the folder of the application's own executable.
    explicit SidecarService(asio::any_io_executor executor);
    // Looks executables up in `folder`.
    SidecarService(asio::any_io_executor executor, std::filesystem::path folder,
                   ReapMode reap_mode = ReapMode::process_descriptor);

    // Finds the executable `name` in the service's folder: a regular file that may be executed.
    std::expected<SidecarCommand, std::string> sidecar(std::string_view name) const;

    // Starts the command. On success the child is running and its events flow on the run time.
    std::expected<SidecarSpawn, std::string> spawn(SidecarCommand command);

    // Ends the child and every process of its group with SIGKILL (each child leads a process group of its own,
    // which its own children join unless they leave it). The child is still reaped by the service; nothing here
    // waits for it.
    std::expected<void, std::string> kill(SidecarChild child);

    // For the application's end: ends every child started on this service's run time (by any of its services)
    // that has not been reaped, with its process group. Each group gets SIGTERM; once every child has ended, or
    // `grace` has passed, whatever is left of the groups gets SIGKILL. From then on the run time starts no child:
    // spawn refuses ("the application is ending"). Blocks the calling thread for at most `grace`.
    void end_children(std::chrono::milliseconds grace);

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    asio::any_io_executor executor_;
    std::filesystem::path folder_;
    std::string folder_error_;   // set when the application's own folder could not be found
    ReapMode reap_mode_;
};

// The folder that holds the running executable.
std::expected<std::filesystem::path, std::string> own_executable_folder();

}  // namespace shell
