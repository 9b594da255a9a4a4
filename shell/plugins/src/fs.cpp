// The read-only file-system plug-in: exists, stat, lstat, fstat, open, read, seek, read_file, read_text_file and
// the line reader, each path under the grant's path scope.
#include "shell/plugins/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "base/utf8_decode.hpp"
#include "shell/app.hpp"
#include "shell/plugins/support.hpp"
#include "shell/runtime.hpp"

namespace shell::plugins {
namespace {

using Result = std::expected<json::Value, std::string>;

// A file a page opened; the descriptor is closed when the last holder lets go.
struct OpenFile {
    // A value of -1 means there is no descriptor, and the destructor leaves it alone.
    int fd = -1;
    std::mutex mutex;   // read and seek move one shared position
    explicit OpenFile(int f) : fd(f) {}
    // Closing in the destructor ties the descriptor's life to the last shared_ptr holding this
    // object.
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // Copies are deleted so that no two objects close one descriptor; sharing goes through
    // shared_ptr instead.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// A file read line by line through read_text_file_lines_next.
struct LineReader {
    // Shared with the resource table's handling, so the descriptor stays open while the reader
    // exists.
    std::shared_ptr<OpenFile> file;
    // Bytes already read that have not yet been returned as a complete line.
    std::string buffer;
    // Set once a read returns nothing; after that only the buffer is drained.
    bool eof = false;
    // Serializes calls to next on one reader, since each one both reads and cuts the buffer.
    std::mutex mutex;
};

// Whole seconds times 1000 plus the whole milliseconds of the nanoseconds; anything below a
// millisecond is dropped. For example 2 s and 1,999,999 ns give 2001.
json::Value time_ms(const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

// birthtime is always null. readonly is true only when no write bit is set for owner, group or
// others, so 0444 is read-only but 0644 is not. isSymlink can only be true for lstat results.
json::Value file_info(const struct stat& st) {
    return json::Object{
        {"isFile", S_ISREG(st.st_mode)},
        {"isDirectory", S_ISDIR(st.st_mode)},
        {"isSymlink", S_ISLNK(st.st_mode)},
        {"size", static_cast<std::uint64_t>(st.st_size)},
        {"mtime", time_ms(st.st_mtim)},
        {"atime", time_ms(st.st_atim)},
        {"birthtime", nullptr},
        {"readonly", (st.st_mode & 0222) == 0},
        {"dev", static_cast<std::uint64_t>(st.st_dev)},
        {"ino", static_cast<std::uint64_t>(st.st_ino)},
        {"mode", static_cast<std::uint64_t>(st.st_mode)},
        {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
        {"uid", static_cast<std::uint64_t>(st.st_uid)},
        {"gid", static_cast<std::uint64_t>(st.st_gid)},
        {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
        {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
        {"blocks", static_cast<std::uint64_t>(st.st_blocks)},
    };
}

// Opens a path of the page for reading: the canonical path must lie in the scope, and so must the file that
// the descriptor ends up naming. Opening never blocks (a FIFO waits for no writer).
std::expected<std::shared_ptr<OpenFile>, std::string> open_scoped(const scope::PathScope& scope, std::string_view path) {
    // scoped_path yields the canonical path or a scope error. open_in_scope then checks again
    // which file the descriptor actually names.
    auto canonical = scoped_path(scope, path);
    if (!canonical) return std::unexpected(canonical.error());
    auto fd = scope::open_in_scope(scope, *canonical);
    if (!fd) {
        // Each failure kind becomes its own message, and only a plain open failure names the
        // page's path.
        switch (fd.error().kind) {
            case scope::OpenFailure::Kind::outside: return std::unexpected("forbidden path: " + std::string(path));
            case scope::OpenFailure::Kind::unnamed:
                return std::unexpected(errno_text("cannot name the opened file", fd.error().err));
            case scope::OpenFailure::Kind::open_failed: break;
        }
        return std::unexpected(errno_text("failed to open file at path: " + std::string(path), fd.error().err));
    }
    // release hands the descriptor to OpenFile, which closes it from then on.
    return std::make_shared<OpenFile>(fd->release());
}

// Reads up to `len` bytes at the current position, over as many short reads as it takes. The buffer grows with
// what arrives, so a huge `len` from a page costs no more memory than the file holds.
std::expected<std::string, std::string> read_up_to(int fd, std::uint64_t len) {
    // Reads in chunks of at most 1 MiB, growing the string before each read and shrinking it back
    // to what actually arrived. A short read keeps going; only a read of 0 stops. For example,
    // with len 3 MiB and a 1.5 MiB file, the reads return 1 MiB, 0.5 MiB and then 0, and the
    // result is 1.5 MiB.
    std::string out;
    constexpr std::size_t chunk = 1u << 20;
    while (out.size() < len) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - out.size(), chunk));
        std::size_t at = out.size();
        out.resize(at + want);
        ssize_t n = ::read(fd, out.data() + at, want);
        if (n < 0) {
            out.resize(at);
            // The string is shrunk before the retry so it holds no unread bytes.
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("failed to read file", errno));
        }
        out.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    return out;
}

std::expected<std::string, std::string> read_all(int fd) {
    // UINT64_MAX as the limit means read until the end of the file.
    return read_up_to(fd, UINT64_MAX);
}

// Canonicalizes first, then checks the scope, then stats the path. Only "not found" outcomes give
// false; anything else rejects.
Result do_exists(const scope::PathScope& scope, const json::Value& args) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    auto c = canonical_path(*path);
    if (!c) {
        // A path under a missing folder is not there; anything else (no permission, a loop) is a failure.
        if (c.error().starts_with("path not found")) {
            return false;
        }
        return std::unexpected(c.error());
    }
    if (!scope.allows(*c)) return std::unexpected("forbidden path: " + *path);
    struct stat st{};
    if (::stat(c->c_str(), &st) == 0) return true;
    // A missing file, or a path through something that is not a folder, counts as not existing.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(errno_text("failed to check existence of " + *path, errno));
}

// follow chooses both how the path is scoped and whether stat or lstat reads it, so lstat
// describes a link rather than its target.
Result do_stat(const scope::PathScope& scope, const json::Value& args, bool follow) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    auto c = scoped_path(scope, *path, follow);
    if (!c) return std::unexpected(c.error());
    struct stat st{};
    int rc = follow ? ::stat(c->c_str(), &st) : ::lstat(c->c_str(), &st);
    if (rc != 0) return std::unexpected(errno_text("failed to get metadata of path: " + *path, errno));
    return file_info(st);
}

Result do_open(const scope::PathScope& scope, const json::Value& args, Resources& resources, std::string_view label) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    // Untrusted options: this plug-in only reads, so any request to change the file is refused outright.
    if (const json::Value* opts = args.find("options"); opts && opts->is_object()) {
        for (const char* key : {"write", "append", "truncate", "create", "createNew"}) {
            const json::Value* v = opts->find(key);
            if (v && v->is_bool() && v->as_bool())
                return std::unexpected("opening a file for writing is not allowed (" + std::string(key) + ")");
        }
        // An explicit read of false is refused as well, since the file could serve no purpose.
        if (const json::Value* r = opts->find("read"); r && r->is_bool() && !r->as_bool())
            return std::unexpected(std::string("a file can only be opened for reading"));
    }
    auto file = open_scoped(scope, *path);
    if (!file) return std::unexpected(file.error());
    // The file is stored under the caller's window label, and the value returned is the id the
    // page later passes as rid.
    return resources.add<OpenFile>(label, std::move(*file));
}

// Looks the file up by window label and rid, so an id known only to another window finds nothing.
std::expected<std::shared_ptr<OpenFile>, std::string> file_of(const json::Value& args, Resources& resources,
                                                              std::string_view label) {
    auto rid = u64_arg(args, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto file = resources.get<OpenFile>(label, *rid);
    if (!file) return std::unexpected("no open file with resource id " + std::to_string(*rid));
    return file;
}

Result do_read(const json::Value& args, Resources& resources, std::string_view label) {
    auto file = file_of(args, resources, label);
    if (!file) return std::unexpected(file.error());
    auto len = u64_arg(args, "len");
    if (!len) return std::unexpected(len.error());
    // The lock covers the whole read, so concurrent reads and seeks on one file never interleave
    // their position changes.
    std::lock_guard lock((*file)->mutex);
    auto data = read_up_to((*file)->fd, *len);
    if (!data) return std::unexpected(data.error());
    // nread is null only when bytes were asked for and none came, which signals end of file. For
    // example len 10 at the end gives null, while len 0 gives 0.
    json::Value nread = data->empty() && *len > 0 ? json::Value(nullptr) : json::Value(data->size());
    return json::Object{{"nread", std::move(nread)}, {"data", base::base64_encode(*data)}};
}

// whence must be 0, 1 or 2 and maps to SEEK_SET, SEEK_CUR or SEEK_END; offset is signed so that it
// can move backwards.
Result do_seek(const json::Value& args, Resources& resources, std::string_view label) {
    auto file = file_of(args, resources, label);
    if (!file) return std::unexpected(file.error());
    auto offset = i64_arg(args, "offset");
    if (!offset) return std::unexpected(offset.error());
    auto whence_arg = u64_arg(args, "whence");
    if (!whence_arg) return std::unexpected(whence_arg.error());
    int whence = 0;
    switch (*whence_arg) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return std::unexpected(std::string("invalid whence: expected 0 (start), 1 (current) or 2 (end)"));
    }
    std::lock_guard lock((*file)->mutex);
    off_t at = ::lseek((*file)->fd, static_cast<off_t>(*offset), whence);
    if (at < 0) return std::unexpected(errno_text("failed to seek", errno));
    // Answers with the new position counted from the start of the file.
    return static_cast<std::uint64_t>(at);
}

Result do_fstat(const json::Value& args, Resources& resources, std::string_view label) {
    auto file = file_of(args, resources, label);
    if (!file) return std::unexpected(file.error());
    struct stat st{};
    if (::fstat((*file)->fd, &st) != 0) return std::unexpected(errno_text("failed to get metadata", errno));
    return file_info(st);
}

// Reads the whole file. Text mode decodes it as UTF-8 and replaces invalid bytes, while binary
// mode answers with base64. The descriptor closes when the shared_ptr goes out of scope.
Result do_read_file(const scope::PathScope& scope, const json::Value& args, bool text) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    auto file = open_scoped(scope, *path);
    if (!file) return std::unexpected(file.error());
    auto data = read_all((*file)->fd);
    if (!data) return std::unexpected(data.error());
    return text ? json::Value(base::decode_utf8_lossy(std::move(*data))) : json::Value(base::base64_encode(*data));
}

// Only the reader is stored, and the page gets back its rid for later next calls.
Result do_lines_open(const scope::PathScope& scope, const json::Value& args, Resources& resources, std::string_view label) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    auto file = open_scoped(scope, *path);
    if (!file) return std::unexpected(file.error());
    auto reader = std::make_shared<LineReader>();
    reader->file = std::move(*file);
    return resources.add<LineReader>(label, std::move(reader));
}

// The next line without its line end ("\n" or "\r\n"), or null once the file has no more; the reader is
// released at the end.
Result do_lines_next(const json::Value& args, Resources& resources, std::string_view label) {
    auto rid = u64_arg(args, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto reader = resources.get<LineReader>(label, *rid);
    if (!reader) return std::unexpected("no line reader with resource id " + std::to_string(*rid));
    std::lock_guard lock(reader->mutex);
    // Loops until a full line is buffered, end of file is reached, or a read fails.
    while (true) {
        auto nl = reader->buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = reader->buffer.substr(0, nl);
            reader->buffer.erase(0, nl + 1);
            // Drops the carriage return of a "\r\n" ending.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return base::decode_utf8_lossy(std::move(line));
        }
        // At end of file with nothing left, the reader is closed and null is returned, so a later
        // call with the same rid fails as unknown.
        if (reader->eof) {
            if (reader->buffer.empty()) {
                resources.close(label, *rid);
                return nullptr;
            }
            // The last line may have no line end; the buffer is non-empty here, so back() is
            // valid.
            std::string line = std::move(reader->buffer);
            reader->buffer.clear();
            if (line.back() == '\r') line.pop_back();
            return base::decode_utf8_lossy(std::move(line));
        }
        // Reads 64 KiB at a time. For example "a\r\nb" gives "a", then "b" once an empty read sets
        // eof, then null.
        auto more = read_up_to(reader->file->fd, 64 * 1024);
        if (!more) return std::unexpected(more.error());
        if (more->empty()) reader->eof = true;
        reader->buffer += *more;
    }
}

}  // namespace

// Only requireLiteralLeadingDot under "fs" is read, and only when it is a boolean; everything else
// keeps its default.
FsConfig fs_config_from(const json::Value& plugin_configuration) {
    FsConfig c;
    if (const json::Value* fs = plugin_configuration.find("fs"))
        if (const json::Value* v = fs->find("requireLiteralLeadingDot"); v && v->is_bool())
            c.require_literal_leading_dot = v->as_bool();
    return c;
}

std::expected<json::Value, std::string> fs_command(std::string_view command, const json::Value& args,
                                                   const Grant& grant, const FsConfig& config, Resources& resources,
                                                   std::string_view label) {
    // Commands on an open resource need no path; the resource table already ties them to the caller's window.
    if (command == "read") return do_read(args, resources, label);
    // These run before the scope is built, so an invalid grant scope does not block reading a file
    // that is already open.
    if (command == "seek") return do_seek(args, resources, label);
    if (command == "fstat") return do_fstat(args, resources, label);
    if (command == "read_text_file_lines_next") return do_lines_next(args, resources, label);

    // The scope is rebuilt from the grant on every call.
    auto scope = path_scope_of(grant, config.require_literal_leading_dot);
    if (!scope) return std::unexpected("invalid file-system scope: " + scope.error());
    if (command == "exists") return do_exists(*scope, args);
    if (command == "stat") return do_stat(*scope, args, true);
    if (command == "lstat") return do_stat(*scope, args, false);
    if (command == "open") return do_open(*scope, args, resources, label);
    if (command == "read_file") return do_read_file(*scope, args, false);
    if (command == "read_text_file") return do_read_file(*scope, args, true);
    if (command == "read_text_file_lines") return do_lines_open(*scope, args, resources, label);
    return std::unexpected("unknown command " + std::string(command));
}

Plugin make_fs_plugin(std::optional<FsConfig> config) {
    // All commands share one config. setup overwrites it from the app's plugin configuration only
    // when no config was passed in, so an explicit config wins.
    auto cfg = std::make_shared<FsConfig>(config.value_or(FsConfig{}));
    Plugin p;
    p.name = "fs";
    if (!config) {
        p.setup = [cfg](App& app) -> std::expected<void, std::string> {
            *cfg = fs_config_from(app.context().plugins);
            return {};
        };
    }
    for (const char* name : {"exists", "fstat", "lstat", "open", "read", "read_file", "read_text_file",
                             "read_text_file_lines", "read_text_file_lines_next", "seek", "stat"}) {
        // Each command is handed to the runtime's executor, so blocking file work does not run on
        // the caller. The args and grant are moved into the task, and the responder is copied.
        p.commands[name] = [cfg, command = std::string(name)](PluginCall& call) {
            App* app = call.app;
            if (!app) {
                call.responder.reject("fs: no application");
                return;
            }
            asio::post(app->runtime().executor(),
                       [cfg, command, app, args = std::move(call.args), grant = std::move(call.grant),
                        label = call.window_label, responder = call.responder] {
                           // The task answers through the responder with either the result or the
                           // error.
                           responder.answer(fs_command(command, args, grant, *cfg, app->resources(), label));
                       });
        };
    }
    return p;
}

}  // namespace shell::plugins
