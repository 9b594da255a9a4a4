// The settings store: JSON object files, delayed atomic writes, corrupt files kept aside.
#include "shell/plugins/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/plugins/support.hpp"
#include "shell/signal_stack.hpp"

namespace shell::plugins {
namespace {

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
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
    std::string tmpl = file.string() + ".tmp-XXXXXX";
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

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(errno_text("cannot open " + file.string(), errno));
    }
    std::string text;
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
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Store::Store(std::filesystem::path file, Stores* owner) : file_(std::move(file)), owner_(owner) {}

std::expected<void, std::string> Store::load() {
    auto text = read_file(file_);
    if (!text) return std::unexpected(text.error());
    json::Object values;
    if (*text) {
        auto parsed = json::parse_value(**text);
        if (parsed && parsed->is_object()) {
            values = std::move(parsed->as_object());
        } else {
            std::string why = parsed ? std::string("not a JSON object") : parsed.error();
            std::filesystem::path aside = file_;
            aside += ".corrupt";
            if (::rename(file_.c_str(), aside.c_str()) != 0)
                return std::unexpected(errno_text("settings file " + file_.string() + " is unreadable (" + why +
                                                      ") and cannot be moved aside",
                                                  errno));
            std::fprintf(stderr, "[store] %s is unreadable (%s); kept as %s, starting empty\n", file_.c_str(),
                         why.c_str(), aside.c_str());
        }
    }
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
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
        values_[std::move(key)] = std::move(value);
        ++version_;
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
    std::string text;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        text = json::write(json::Value(values_));
        version = version_;
    }
    if (auto r = write_atomically(file_, text); !r) return r;
    std::lock_guard lock(mutex_);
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
