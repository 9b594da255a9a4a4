// The settings store: JSON object files, delayed atomic writes merged under a folder lock, corrupt files kept
// aside, stale temporaries cleared.
#include "shell/plugins/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/app.hpp"
#include "shell/plugins/support.hpp"
#include "shell/signal_stack.hpp"

namespace shell::plugins {
namespace {

// Temporary files are "<file>.tmp-" and the six characters that mkostemp picks.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("write", errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Replaces `file` with `text` so that a reader, or a crash at any moment, finds the old or the new text whole.
std::expected<void, std::string> write_atomically(const std::filesystem::path& file, std::string_view text) {
    std::string tmpl = file.string() + std::string(kTempInfix) + "XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("cannot create a temporary file beside " + file.string(), errno));
    auto fail = [&](std::string what) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return std::unexpected(std::move(what));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno_text("cannot set the mode of " + tmpl, errno));
    if (auto w = write_all(fd, text); !w) return fail("cannot write " + tmpl + ": " + w.error());
    if (::fsync(fd) != 0) return fail(errno_text("cannot flush " + tmpl, errno));
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return std::unexpected(errno_text("cannot close " + tmpl, errno));
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected(errno_text("cannot replace " + file.string(), err));
    }
    // The rename lives in the folder; flushing it makes the new name survive a power cut.
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// What a store file holds, or why it is no store file at all (`unfit`): a folder or another kind of file in its
// place, or a file larger than a store may be.
struct FileText {
    std::string text;
    std::string unfit;
};

std::expected<std::optional<FileText>, std::string> read_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<FileText>();
        return std::unexpected(errno_text("cannot open " + file.string(), errno));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text("cannot read " + file.string(), err));
    }
    FileText result;
    if (!S_ISREG(st.st_mode)) {
        result.unfit = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreFileBytes) {
        result.unfit = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kMaxStoreFileBytes) +
                       " bytes a settings file may hold";
    }
    if (!result.unfit.empty()) {
        ::close(fd);
        return std::optional<FileText>(std::move(result));
    }
    std::string& text = result.text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(errno_text("cannot read " + file.string(), err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxStoreFileBytes) {
            // It grew while it was read.
            result.unfit = "more than the " + std::to_string(kMaxStoreFileBytes) + " bytes a settings file may hold";
            text.clear();
            break;
        }
    }
    ::close(fd);
    return std::optional<FileText>(std::move(result));
}

// Every writer of a store file holds this lock on the file's folder from before it makes its temporary file
// until the rename, and reads the file under it before merging: so two processes (or two `Stores` of one) never
// lose each other's keys, and a temporary file found while holding it belongs to no live writer. flock on the
// folder itself: no lock file, and the lock ends with its holder.
class FolderLock {
public:
    // Creates the folder when it is missing. A file system that has no flock (some network ones) gives an
    // unlocked result: writes still work, merged without the guarantee, and no temporary file is removed.
    static std::expected<FolderLock, std::string> take(const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno_text("cannot open " + folder.string(), errno));
        int rc;
        do rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        return FolderLock(fd, rc == 0);
    }
    FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), locked_(o.locked_) {}
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);   // closing the only descriptor of the open folder ends the lock
    }
    int fd() const { return fd_; }
    bool locked() const { return locked_; }

private:
    FolderLock(int fd, bool locked) : fd_(fd), locked_(locked) {}
    int fd_;
    bool locked_;
};

bool is_temp_suffix(std::string_view rest) {
    if (rest.size() != 6) return false;
    for (char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Removes the temporary files of `file` that writes killed between mkostemp and rename left behind. Only with the
// folder lock held (no live writer then has one open), only names of exactly our pattern, only regular files of
// our own user: nothing else in the folder is touched, and a link of that name is never followed.
void remove_stale_temporaries(const FolderLock& lock, const std::filesystem::path& file) {
    if (!lock.locked()) return;
    int dup = ::fcntl(lock.fd(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return;
    }
    const std::string prefix = file.filename().string() + std::string(kTempInfix);
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (!name.starts_with(prefix) || !is_temp_suffix(name.substr(prefix.size()))) continue;
        struct stat st{};
        if (::fstatat(lock.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            stale.emplace_back(name);
    }
    ::closedir(dir);
    for (auto& name : stale) ::unlinkat(lock.fd(), name.c_str(), 0);
}

// Moves an unreadable store file out of the way under a name of its own, so that no earlier copy is replaced:
// "<file>.corrupt", then "<file>.corrupt-2", "-3", ...
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file) {
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? std::string(".corrupt") : ".corrupt-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        int err = errno;
        if (err == EINVAL) {
            // A file system that cannot rename without replacing: a hard link never replaces either.
            if (::link(file.c_str(), aside.c_str()) == 0) {
                ::unlink(file.c_str());
                return aside;
            }
            err = errno;
        }
        if (err != EEXIST) return std::unexpected(errno_text("cannot move it aside", err));
    }
    return std::unexpected(std::string("cannot move it aside: too many earlier copies"));
}

// What the store file holds, read under the folder lock: none when there is no file. A file that is not a JSON
// object is moved aside (and counts as none) so that the next write cannot destroy it.
std::expected<std::optional<json::Object>, std::string> read_store_file(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<json::Object>();
    std::string why = (*text)->unfit;
    if (why.empty()) {
        std::string_view body = (*text)->text;
        // Editors on some systems begin UTF-8 files with a byte-order mark; it is not part of the JSON.
        if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
        auto parsed = json::parse_value(body);
        if (parsed && parsed->is_object()) return std::optional<json::Object>(std::move(parsed->as_object()));
        why = parsed ? std::string("not a JSON object") : parsed.error();
    }
    auto aside = move_aside(file);
    if (!aside)
        return std::unexpected("settings file " + file.string() + " is unreadable (" + why + ") and " + aside.error());
    std::fprintf(stderr, "[store] %s is unreadable (%s); kept as %s, starting empty\n", file.c_str(), why.c_str(),
                 aside->c_str());
    return std::optional<json::Object>();
}

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Store::Store(std::filesystem::path file, Stores* owner) : file_(std::move(file)), owner_(owner) {}

std::expected<void, std::string> Store::load() {
    auto lock = FolderLock::take(file_.parent_path());
    if (!lock) return std::unexpected(lock.error());
    remove_stale_temporaries(*lock, file_);
    auto values = read_store_file(file_);
    if (!values) return std::unexpected(values.error());
    std::lock_guard guard(mutex_);
    values_ = values->value_or(json::Object{});
    changed_.clear();
    saved_version_ = version_;
    return {};
}

std::optional<json::Value> Store::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void Store::set(std::string key, json::Value value) {
    {
        std::lock_guard lock(mutex_);
        ++version_;
        changed_[key] = version_;
        values_[std::move(key)] = std::move(value);
    }
    if (owner_) owner_->schedule(this);
}

bool Store::remove(std::string_view key) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it != values_.end()) {
            values_.erase(it);
            ++version_;
            changed_[std::string(key)] = version_;
            removed = true;
        }
    }
    if (removed && owner_) owner_->schedule(this);
    return removed;
}

json::Object Store::entries() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::expected<void, std::string> Store::save() {
    std::lock_guard writer(save_mutex_);
    auto lock = FolderLock::take(file_.parent_path());
    if (!lock) return std::unexpected(lock.error());
    auto on_disk = read_store_file(file_);
    if (!on_disk) return std::unexpected(on_disk.error());
    json::Object merged;
    std::uint64_t version = 0;
    {
        std::lock_guard guard(mutex_);
        version = version_;
        if (*on_disk) {
            // Another process may have written keys since this store read the file: only this store's own
            // changes go over them.
            merged = std::move(**on_disk);
            for (auto& [key, _] : changed_) {
                if (auto it = values_.find(key); it != values_.end()) merged[key] = it->second;
                else merged.erase(key);
            }
        } else {
            // No file (deleted, or moved aside just now): what this store holds is all there is.
            merged = values_;
        }
    }
    std::string text = json::write(json::Value(merged));
    // The file is read back whole at the next start and before every write: what it may hold is bounded, and a
    // store that outgrew the bound keeps its last good file rather than one that would be moved aside.
    if (text.size() > kMaxStoreFileBytes) {
        return std::unexpected("cannot save " + file_.string() + ": it would hold " + std::to_string(text.size()) +
                               " bytes, more than the " + std::to_string(kMaxStoreFileBytes) +
                               " bytes a settings file may hold");
    }
    if (auto r = write_atomically(file_, text); !r) return r;
    std::lock_guard guard(mutex_);
    // The store now holds what the file holds, with the changes made while it was being written on top.
    for (auto it = changed_.begin(); it != changed_.end();) {
        if (it->second > version) {
            if (auto v = values_.find(it->first); v != values_.end()) merged[it->first] = v->second;
            else merged.erase(it->first);
            ++it;
        } else {
            it = changed_.erase(it);
        }
    }
    values_ = std::move(merged);
    if (version > saved_version_) saved_version_ = version;
    return {};
}

std::expected<void, std::string> Store::save_if_dirty() {
    {
        std::lock_guard lock(mutex_);
        if (version_ == saved_version_) return {};
    }
    return save();
}

Stores::Stores(std::filesystem::path folder, std::chrono::milliseconds auto_save_delay)
    : folder_(std::move(folder)), delay_(auto_save_delay) {}

Stores::~Stores() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (saver_.joinable()) saver_.join();
    if (auto r = save_all(); !r) std::fprintf(stderr, "[store] %s\n", r.error().c_str());
}

std::expected<std::shared_ptr<Store>, std::string> Stores::open(std::string_view file_name) {
    if (!plain_file_name(file_name)) return std::unexpected("invalid store name \"" + std::string(file_name) + "\"");
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(file_name); it != open_.end()) return it->second;
    auto store = std::make_shared<Store>(folder_ / std::string(file_name), this);
    if (auto r = store->load(); !r) return std::unexpected(r.error());
    open_.emplace(std::string(file_name), store);
    return store;
}

std::expected<std::optional<json::Value>, std::string> Stores::get(std::string_view file_name, std::string_view key) {
    auto s = open(file_name);
    if (!s) return std::unexpected(s.error());
    return (*s)->get(key);
}

std::expected<void, std::string> Stores::set(std::string_view file_name, std::string key, json::Value value) {
    auto s = open(file_name);
    if (!s) return std::unexpected(s.error());
    (*s)->set(std::move(key), std::move(value));
    return {};
}

std::expected<void, std::string> Stores::save(std::string_view file_name) {
    auto s = open(file_name);
    if (!s) return std::unexpected(s.error());
    return (*s)->save();
}

std::expected<void, std::string> Stores::save_all() {
    std::vector<std::shared_ptr<Store>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [_, s] : open_) all.push_back(s);
        due_.clear();
    }
    std::expected<void, std::string> first;
    for (auto& s : all)
        if (auto r = s->save_if_dirty(); !r && first) first = r;
    return first;
}

void Stores::schedule(Store* store) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Each change starts the wait again: a burst of changes is written once, after the last.
    due_[store] = std::chrono::steady_clock::now() + delay_;
    if (!saver_.joinable()) {
        saver_ = std::thread([this] {
            ensure_signal_stack();
            run_saver();
        });
    }
    wake_.notify_all();
}

void Stores::run_saver() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto next = due_.begin();
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (it->second < next->second) next = it;
        if (std::chrono::steady_clock::now() < next->second) {
            wake_.wait_until(lock, next->second);
            continue;
        }
        Store* store = next->first;
        due_.erase(next);
        lock.unlock();
        if (auto r = store->save_if_dirty(); !r) std::fprintf(stderr, "[store] %s\n", r.error().c_str());
        lock.lock();
    }
}

Stores* stores(ShellHandle& handle) { return handle.state().try_get<Stores>(); }

Plugin make_store_plugin() {
    Plugin p;
    p.name = "store";
    p.setup = [](App& app) -> std::expected<void, std::string> {
        if (app.state<Stores>()) return {};
        auto folder = app_data_dir(app.context().identifier);
        if (!folder) return std::unexpected("store: " + folder.error());
        app.state().manage<Stores>(*folder);
        return {};
    };
    auto with_store = [](PluginCall& c) -> std::expected<std::shared_ptr<Store>, std::string> {
        auto rid = u64_arg(c.args, "rid");
        if (!rid) return std::unexpected(rid.error());
        auto s = c.app->resources().get<Store>(c.window_label, *rid);
        if (!s) return std::unexpected("no store with resource id " + std::to_string(*rid));
        return s;
    };
    p.commands["load"] = [](PluginCall& c) {
        Stores* all = c.app ? stores(*c.app) : nullptr;
        if (!all) return c.responder.reject("store: no stores registered");
        auto path = text_arg(c.args, "path");
        if (!path) return c.responder.reject(path.error());
        auto s = all->open(*path);
        if (!s) return c.responder.reject(s.error());
        c.responder.resolve(c.app->resources().add<Store>(c.window_label, std::move(*s)));
    };
    p.commands["get"] = [with_store](PluginCall& c) {
        auto s = with_store(c);
        if (!s) return c.responder.reject(s.error());
        auto key = text_arg(c.args, "key");
        if (!key) return c.responder.reject(key.error());
        auto v = (*s)->get(*key);
        c.responder.resolve(json::Object{{"exists", v.has_value()}, {"value", v.value_or(nullptr)}});
    };
    p.commands["set"] = [with_store](PluginCall& c) {
        auto s = with_store(c);
        if (!s) return c.responder.reject(s.error());
        auto key = text_arg(c.args, "key");
        if (!key) return c.responder.reject(key.error());
        const json::Value* v = c.args.find("value");
        (*s)->set(*key, v ? *v : json::Value(nullptr));
        c.responder.resolve(nullptr);
    };
    p.commands["save"] = [with_store](PluginCall& c) {
        auto s = with_store(c);
        if (!s) return c.responder.reject(s.error());
        auto r = (*s)->save();
        if (!r) return c.responder.reject(r.error());
        c.responder.resolve(nullptr);
    };
    return p;
}

}  // namespace shell::plugins
