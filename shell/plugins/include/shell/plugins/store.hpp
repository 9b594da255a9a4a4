// The key-value settings store: JSON objects kept in files of the application's data folder, written atomically
// (temporary file, fsync, rename) a short while after the last change and once more when the stores close.
// A write merges this process's changes into what the file holds at that moment, under a lock on the folder, so
// that another process writing the same file never makes this one's keys disappear (nor the other way round).
// Native code reaches it through `stores(handle)`; pages through the plug-in "store".
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "json/value.hpp"
#include "shell/plugin.hpp"
#include "shell/handle.hpp"

namespace shell::plugins {

class Stores;

// The largest store file read or written (1 MiB): a store holds a few settings, and its file is read whole at
// every write. A larger file is taken for a damaged one.
inline constexpr std::size_t kMaxStoreFileBytes = 1u << 20;

// One store file. Safe from any thread: the store guards its contents, so a read right after a write sees it
// before the file does.
class Store {
public:
    Store(std::filesystem::path file, Stores* owner);
    const std::filesystem::path& file() const { return file_; }

    // Reads the file (a leading UTF-8 byte-order mark is allowed). Missing: the store is empty. A file that does
    // not hold a JSON object, is larger than kMaxStoreFileBytes, or is no file at all (a folder of that name) is
    // moved aside to "<file>.corrupt" ("<file>.corrupt-2", "-3", ... when earlier copies exist; none is ever
    // replaced), with a line on standard error, and the store starts empty. Temporary files that interrupted
    // writes of this file left behind are removed.
    std::expected<void, std::string> load();
    std::optional<json::Value> get(std::string_view key) const;
    // Changes the value and schedules the delayed write.
    void set(std::string key, json::Value value);
    bool remove(std::string_view key);
    json::Object entries() const;
    // Writes the file now: the keys this store changed since its last write, laid over what the file holds (or
    // the whole store when there is no file), into a temporary file beside it, flushed to disk and renamed over
    // it. Afterwards the store also holds the keys that others wrote. A file that would pass kMaxStoreFileBytes
    // is not written (the old one stays), and the failure says so.
    std::expected<void, std::string> save();
    // Writes only when a change has not been written yet.
    std::expected<void, std::string> save_if_dirty();

private:
    std::filesystem::path file_;
    Stores* owner_;
    mutable std::mutex mutex_;
    std::mutex save_mutex_;   // one writer of the file at a time
    json::Object values_;
    // The keys set or removed since the file was last written, each with the version of its latest change.
    std::map<std::string, std::uint64_t, std::less<>> changed_;
    std::uint64_t version_ = 0;        // bumped by every change
    std::uint64_t saved_version_ = 0;  // the version the file holds
};

// The open stores of the application, by file name; a second opening gets the same store.
class Stores {
public:
    explicit Stores(std::filesystem::path folder,
                    std::chrono::milliseconds auto_save_delay = std::chrono::milliseconds(100));
    // Writes every store that has changes not yet written.
    ~Stores();
    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Opens (and on first opening loads) the store of a plain file name such as "settings.json". Names with a
    // folder part, "." or ".." are refused: the name may come from a page.
    std::expected<std::shared_ptr<Store>, std::string> open(std::string_view file_name);

    // The native conveniences of the desktop core.
    std::expected<std::optional<json::Value>, std::string> get(std::string_view file_name, std::string_view key);
    std::expected<void, std::string> set(std::string_view file_name, std::string key, json::Value value);
    std::expected<void, std::string> save(std::string_view file_name);
    // Writes every open store that has unwritten changes; the first failure is answered, the others still run.
    std::expected<void, std::string> save_all();

private:
    friend class Store;
    void schedule(Store* store);
    void run_saver();

    std::filesystem::path folder_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::shared_ptr<Store>, std::less<>> open_;
    std::map<Store*, std::chrono::steady_clock::time_point> due_;
    bool stopping_ = false;
    std::thread saver_;
};

// The application's stores, registered as managed state by the plug-in's setup (or earlier by the caller).
Stores* stores(ShellHandle& handle);

// The plug-in "store": load {"path"} -> resource id; get {"rid","key"} -> {"exists","value"};
// set {"rid","key","value"} -> null; save {"rid"} -> null. Its setup registers the stores of the data folder
// $XDG_DATA_HOME/<identifier> unless the application has registered them already.
Plugin make_store_plugin();

}  // namespace shell::plugins
